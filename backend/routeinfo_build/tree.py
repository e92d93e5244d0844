"""The project tree as the backend reads it: its root, its regular files (never a link or a
special file), the package's file list, and the files an sdist holds."""

import fnmatch
import os
import stat

from .errors import BuildError

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE = "tavro_gcp"
# The package's Python files, one path a line, relative to the root; CMake reads the same list.
PACKAGE_FILE_LIST = "cmake/package_files.txt"

# What an sdist leaves out of the project tree. Anywhere: version control,
# caches, compiled files and the temporary files of place_module.cmake, and
# every folder holding one of BUILD_MARKERS (a CMake build folder, a virtual
# environment). At the root: the build, dist and venv folders of .gitignore.
SKIPPED_NAMES = {".git", ".hg", ".svn", "__pycache__", ".mypy_cache", ".pytest_cache"}
SKIPPED_PATTERNS = ("*.so", "*.o", "*.pyc", "*.pyo", ".RouteInfo-*.tmp")
SKIPPED_ROOT_FOLDERS = ("build", "build-*", "dist", "venv")
BUILD_MARKERS = ("CMakeCache.txt", "pyvenv.cfg")


def read_regular(path, name):
    """(bytes, executable) of the regular file at `path`; `name` is its name in the project, for
    messages. A symbolic link or a special file (a FIFO would block) is refused, never followed
    or opened as it is."""
    try:
        mode = os.lstat(path).st_mode
        if stat.S_ISLNK(mode):
            raise BuildError("%s is a symbolic link: only regular files of the project are read" % name)
        if not stat.S_ISREG(mode):
            raise BuildError("%s is not a regular file" % name)
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as error:
        raise BuildError("cannot read %s: %s" % (name, error.strerror)) from None
    with os.fdopen(fd, "rb") as handle:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise BuildError("%s is not a regular file" % name)
        return handle.read(), bool(mode & 0o100)


def read_project_file(path, name):
    return read_regular(path, name)[0]


def project_text(rel, check_name=None):
    """The UTF-8 text of the project's file `rel` (a path relative to the root, as pyproject.toml
    names files): a regular file inside the project, not under a link, one that the sdist holds.
    `check_name(rel)`, when given, refuses a name before the file is looked at."""
    parts = [part for part in rel.split("/") if part not in ("", ".")]
    if os.path.isabs(rel):
        raise BuildError("%r is an absolute path: give a file of the project, relative to its root" % rel)
    if ".." in parts or not parts:
        raise BuildError("%r is not a file inside the project" % rel)
    if check_name is not None:
        check_name(rel)
    if any(sdist_skips(parts[:depth + 1]) for depth in range(len(parts))):
        raise BuildError("%r is build output or a cache, which the sdist leaves out" % rel)
    for depth in range(1, len(parts)):
        folder = os.path.join(ROOT, *parts[:depth])
        if os.path.islink(folder) or not os.path.isdir(folder):
            raise BuildError("%r: %s is not a folder of the project" % (rel, "/".join(parts[:depth])))
    try:
        return read_project_file(os.path.join(ROOT, *parts), "/".join(parts)).decode("utf-8")
    except UnicodeDecodeError:
        raise BuildError("%r is not UTF-8" % rel) from None


def package_files(root=None):
    """The package's Python files that every wheel and install holds, as relative paths, in the
    list's order (see PACKAGE_FILE_LIST)."""
    path = os.path.join(root or ROOT, *PACKAGE_FILE_LIST.split("/"))
    try:
        text = read_project_file(path, PACKAGE_FILE_LIST).decode("utf-8")
    except UnicodeDecodeError:
        raise BuildError("%s is not UTF-8" % PACKAGE_FILE_LIST) from None
    return [line.strip() for line in text.splitlines() if line.strip()]


def sdist_skips(parts):
    """Whether the sdist leaves out the file or folder whose path in the project is `parts`."""
    name = parts[-1]
    if name in SKIPPED_NAMES or any(fnmatch.fnmatchcase(name, p) for p in SKIPPED_PATTERNS):
        return True
    return len(parts) == 1 and any(fnmatch.fnmatchcase(name, p) for p in SKIPPED_ROOT_FOLDERS)


def sdist_files():
    """(name in the project, path) of every file an sdist holds, in name order: all of the project
    tree but what `sdist_skips` and BUILD_MARKERS leave out. A symbolic link or a special file
    stops it; nothing outside the tree is read."""
    found = []

    def walk(folder, parts):
        try:
            entries = sorted(os.scandir(folder), key=lambda entry: entry.name)
        except OSError as error:
            raise BuildError("cannot list %s: %s" % ("/".join(parts) or ROOT, error.strerror)) from None
        for entry in entries:
            rel = parts + [entry.name]
            name = "/".join(rel)
            if sdist_skips(rel):
                continue
            try:
                name.encode("utf-8")
            except UnicodeEncodeError:
                raise BuildError("%r: an sdist holds only UTF-8 file names" % name) from None
            mode = entry.stat(follow_symlinks=False).st_mode
            if stat.S_ISLNK(mode):
                raise BuildError("%s is a symbolic link: an sdist holds only regular files and folders" % name)
            if stat.S_ISDIR(mode):
                if not any(os.path.lexists(os.path.join(entry.path, marker)) for marker in BUILD_MARKERS):
                    walk(entry.path, rel)
            elif stat.S_ISREG(mode):
                found.append((name, entry.path))
            else:
                raise BuildError("%s is neither a regular file nor a folder: an sdist holds only those" % name)

    walk(ROOT, [])
    return sorted(found)
