"""Build backend (PEP 517) of tavro_gcp: wheels for glibc and musl, and an sdist.

A wheel comes from the project's own CMake build, run in a temporary folder:
configure, build the module's target, then `cmake --install --component ...
--strip` into a staging folder, whose tavro_gcp tree goes into the wheel as
it is (the module stripped of its symbol table and debug sections, nothing
else changed). The source tree is only read.

Which C library a wheel is for: the config setting `libc` when the frontend
passes one, else the environment variable ROUTEINFO_WHEEL_LIBC; `glibc`
(the default) or `musl`. The wheel's platform tag is read off the built
module: manylinux_2_<N> for the newest GLIBC_2.<N> symbol version it needs
(at least 2.5), musllinux_1_1 for the musl build.

The same from a shell, without a frontend:

    python3.7 backend/routeinfo_build.py sdist DIR
    python3.7 backend/routeinfo_build.py wheel DIR [--libc musl]
"""

import argparse
import ast
import base64
import collections
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBC_SETTING = "ROUTEINFO_WHEEL_LIBC"
PACKAGE = "tavro_gcp"
MODULE_FILE = "RouteInfo" + sysconfig.get_config_var("EXT_SUFFIX")

# The CMake option, target and install component of each C library's build,
# and the only library its module may need.
Libc = collections.namedtuple("Libc", "options target component library")
LIBCS = {
    "glibc": Libc([], "routeinfo", "RouteInfo", "libc.so.6"),
    "musl": Libc(["-DROUTEINFO_MUSL=ON"], "routeinfo_musl", "RouteInfo_musl", "libc.so"),
}
# manylinux_2_<N> tags that have an older name of their own.
LEGACY_MANYLINUX = {5: "manylinux1", 12: "manylinux2010", 17: "manylinux2014"}

# What an sdist holds: these files and folders of the project root, without
# anything an interpreter or a build leaves in them.
SDIST_FILES = ("CMakeLists.txt", "README.md", "pyproject.toml")
SDIST_TREES = ("backend", "cmake", "examples", "src", PACKAGE)
SKIPPED_FOLDERS = {"__pycache__"}
SKIPPED_SUFFIXES = (".so", ".pyc", ".pyo", ".o")


class BuildError(Exception):
    """A wheel or sdist cannot be made; the message says why."""


# ---------------------------------------------------------------------------
# Metadata.

def project_table():
    """The [project] table of pyproject.toml.

    Reads the small part of TOML that the file uses (3.7 has no TOML reader):
    `key = value` lines whose value is a basic string or an array of them,
    possibly over several lines.
    """
    table, fields, statement = None, {}, ""
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            text = line.strip()
            if not statement and (not text or text.startswith("#")):
                continue
            if not statement and text.startswith("["):
                table = text
                continue
            if table != "[project]":
                continue
            statement += " " + text
            if statement.count("[") > statement.count("]"):
                continue
            key, _, value = statement.partition("=")
            statement = ""
            try:
                fields[key.strip()] = ast.literal_eval(value.strip())
            except (SyntaxError, ValueError):
                raise BuildError("pyproject.toml:%d: cannot read %r" % (number, value.strip())) from None
    if statement:
        raise BuildError("pyproject.toml: unterminated value %r" % statement.strip())
    for key, pattern in (("name", r"[A-Za-z0-9_]+"), ("version", r"[0-9]+(\.[0-9]+)*([ab]|rc)?[0-9]*")):
        if not isinstance(fields.get(key), str) or not re.fullmatch(pattern, fields[key]):
            raise BuildError("pyproject.toml: [project] %s is missing or not of the form %s" % (key, pattern))
    return fields


def metadata_text(project):
    lines = ["Metadata-Version: 2.1", "Name: " + project["name"], "Version: " + project["version"]]
    if "description" in project:
        lines.append("Summary: " + project["description"])
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    body = ""
    if "readme" in project:
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(ROOT, project["readme"]), encoding="utf-8") as handle:
            body = "\n" + handle.read()
    return "\n".join(lines) + "\n" + body


def archive_time():
    """Time stamp of every archive member: SOURCE_DATE_EPOCH, else 1980-01-01 (zip's first day)."""
    return max(int(os.environ.get("SOURCE_DATE_EPOCH") or 0), 315532800)


# ---------------------------------------------------------------------------
# The CMake build.

def run(args):
    try:
        subprocess.run(args, check=True, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError) as error:
        raise BuildError("%s: %s" % (" ".join(args), error)) from None


def cmake_build(libc, work):
    """Builds and installs the module of `libc` into <work>/stage; returns (stage, build folder)."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise BuildError("cmake is not on PATH (CMake 3.25 or later is needed)")
    build, stage = os.path.join(work, "build"), os.path.join(work, "stage")
    # The module goes to <work>/package (the project root is the default);
    # the install goes to the staging folder.
    run([cmake, "-S", ROOT, "-B", build, "-DPYTHON=" + sys.executable, "-DCMAKE_BUILD_TYPE=Release",
         "-DROUTEINFO_PACKAGE_DIR=" + os.path.join(work, "package"), "-DROUTEINFO_INSTALL_DIR=" + stage,
         "-DROUTEINFO_ROBUSTNESS_RUNS=OFF"] + libc.options)
    run([cmake, "--build", build, "--target", libc.target, "--parallel"])
    run([cmake, "--install", build, "--component", libc.component, "--strip"])
    return stage, build


def readelf(build, *args):
    """Output of the build's readelf (binutils) with `args`."""
    tool = None
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CMAKE_READELF:"):
                tool = line.split("=", 1)[1].strip()
    tool = tool or shutil.which("readelf")
    if not tool:
        raise BuildError("readelf (binutils) is needed to choose the wheel's platform tag")
    return subprocess.run([tool] + list(args), check=True, stdout=subprocess.PIPE, universal_newlines=True,
                          env=dict(os.environ, LC_ALL="C")).stdout


def needs(build, module):
    """The libraries the module needs, and the symbol versions it needs of each: {library: {version}}."""
    found = {}
    for line in readelf(build, "--dynamic", module).splitlines():
        if "(NEEDED)" in line:
            found[line.split("[", 1)[1].rstrip("]")] = set()
    library = None
    for line in readelf(build, "--version-info", module).splitlines():
        fields = line.split()
        if "File:" in fields:
            library = fields[fields.index("File:") + 1]
        elif "Name:" in fields and library is not None:
            found.setdefault(library, set()).add(fields[fields.index("Name:") + 1])
    return found


def platform_tag(name, libc, needed):
    """The wheel's platform tag for a module with the given needs (see `needs`)."""
    arch = sysconfig.get_platform().split("-", 1)[1].replace("-", "_").replace(".", "_")
    extra = sorted(set(needed) - {libc.library})
    if extra:
        raise BuildError("the module needs %s besides %s: no %s wheel tag allows that"
                         % (", ".join(extra), libc.library, name))
    versions = needed.get(libc.library, set())
    if name == "musl":
        if versions:
            raise BuildError("the musl module needs symbol versions %s" % ", ".join(sorted(versions)))
        return "musllinux_1_1_" + arch
    minor = 5
    for version in versions:
        match = re.fullmatch(r"GLIBC_2\.([0-9]+)(\.[0-9]+)?", version)
        if match is None:
            raise BuildError("the module needs %s of %s, which no manylinux tag describes" % (version, libc.library))
        minor = max(minor, int(match.group(1)))
    tags = ["manylinux_2_%d_%s" % (minor, arch)]
    if minor in LEGACY_MANYLINUX:
        tags.append("%s_%s" % (LEGACY_MANYLINUX[minor], arch))
    return ".".join(tags)


def interpreter_tags():
    """(python tag, ABI tag) of the interpreter running the build, e.g. ("cp37", "cp37m")."""
    if sys.implementation.name != "cpython":
        raise BuildError("the module is built for CPython, not %s" % sys.implementation.name)
    soabi = sysconfig.get_config_var("SOABI") or ""
    return "cp%d%d" % sys.version_info[:2], "cp" + soabi.split("-")[1]


def choose_libc(config_settings):
    value = (config_settings or {}).get("libc") or os.environ.get(LIBC_SETTING) or "glibc"
    if not isinstance(value, str) or value not in LIBCS:
        raise BuildError("unknown C library %r (config setting libc or %s): choose one of %s"
                         % (value, LIBC_SETTING, ", ".join(sorted(LIBCS))))
    return value


# ---------------------------------------------------------------------------
# Archives.

def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def staged_files(stage):
    """(archive name, bytes, executable) of every file in the staging folder, in name order."""
    files = []
    for folder, dirs, names in os.walk(stage):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, stage).replace(os.sep, "/")
            if not rel.startswith(PACKAGE + "/"):
                raise BuildError("the install put %s outside the package" % rel)
            with open(path, "rb") as handle:
                files.append((rel, handle.read(), os.access(path, os.X_OK)))
    return files


def write_wheel(path, files, dist_info, dist_info_files):
    """Writes the files and the dist-info files (name -> text), with a RECORD of them all."""
    entries = list(files) + [(dist_info + "/" + name, text.encode("utf-8"), False)
                             for name, text in sorted(dist_info_files.items())]
    record = "".join("%s,%s,%d\n" % (name, record_hash(data), len(data)) for name, data, _ in entries)
    entries.append((dist_info + "/RECORD", (record + dist_info + "/RECORD,,\n").encode("utf-8"), False))
    stamp = time.gmtime(archive_time())[:6]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, executable in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


def sdist_files():
    """(name relative to the project root, path) of every file an sdist holds, in name order."""
    found = []
    for rel in SDIST_FILES:
        found.append((rel, os.path.join(ROOT, rel)))
    for tree in SDIST_TREES:
        for folder, dirs, names in os.walk(os.path.join(ROOT, tree)):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS)
            for name in sorted(names):
                if not name.endswith(SKIPPED_SUFFIXES):
                    path = os.path.join(folder, name)
                    found.append((os.path.relpath(path, ROOT).replace(os.sep, "/"), path))
    return sorted(found)


# ---------------------------------------------------------------------------
# The hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = choose_libc(config_settings)
    libc = LIBCS[name]
    project = project_table()
    python_tag, abi_tag = interpreter_tags()
    with tempfile.TemporaryDirectory(prefix="tavro_gcp-wheel-") as work:
        stage, build = cmake_build(libc, work)
        module = os.path.join(stage, PACKAGE, "res", MODULE_FILE)
        if not os.path.isfile(module):
            raise BuildError("the install made no %s" % os.path.relpath(module, stage))
        platform = platform_tag(name, libc, needs(build, module))
        files = staged_files(stage)
    distribution = "%s-%s" % (project["name"], project["version"])
    tags = ["%s-%s-%s" % (python_tag, abi_tag, plat) for plat in platform.split(".")]
    wheel_text = "Wheel-Version: 1.0\nGenerator: routeinfo_build\nRoot-Is-Purelib: false\n"
    wheel_text += "".join("Tag: %s\n" % tag for tag in tags)
    filename = "%s-%s-%s-%s.whl" % (distribution, python_tag, abi_tag, platform)
    os.makedirs(wheel_directory, exist_ok=True)
    write_wheel(os.path.join(wheel_directory, filename), files, distribution + ".dist-info",
                {"METADATA": metadata_text(project), "WHEEL": wheel_text})
    return filename


def build_sdist(sdist_directory, config_settings=None):
    project = project_table()
    distribution = "%s-%s" % (project["name"], project["version"])
    filename = distribution + ".tar.gz"
    stamp = archive_time()

    def member(name, data, executable):
        info = tarfile.TarInfo(distribution + "/" + name)
        info.size, info.mtime, info.mode = len(data), stamp, 0o755 if executable else 0o644
        return info, io.BytesIO(data)

    os.makedirs(sdist_directory, exist_ok=True)
    with open(os.path.join(sdist_directory, filename), "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=stamp) as compressed, \
            tarfile.open(fileobj=compressed, mode="w", format=tarfile.PAX_FORMAT) as archive:
        archive.addfile(*member("PKG-INFO", metadata_text(project).encode("utf-8"), False))
        for rel, path in sdist_files():
            with open(path, "rb") as handle:
                archive.addfile(*member(rel, handle.read(), os.access(path, os.X_OK)))
    return filename


def main(argv):
    parser = argparse.ArgumentParser(description="Makes an sdist or a wheel of tavro_gcp without a frontend.")
    parser.add_argument("kind", choices=("sdist", "wheel"))
    parser.add_argument("directory", help="folder that receives the archive")
    parser.add_argument("--libc", choices=sorted(LIBCS), help="C library of a wheel (default: %s, else glibc)"
                        % LIBC_SETTING)
    args = parser.parse_args(argv)
    try:
        if args.kind == "sdist":
            name = build_sdist(args.directory)
        else:
            name = build_wheel(args.directory, {"libc": args.libc} if args.libc else None)
    except BuildError as error:
        print("error: %s" % error, file=sys.stderr)
        return 1
    print(os.path.join(args.directory, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
