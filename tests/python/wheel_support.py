"""Helpers of the packaging suites (test_wheel, test_sdist, test_backend_toml): the build backend
as a package of this process, pip in a fresh virtual environment, the module as `cmake --build`
makes it, and the checks every wheel must pass."""

import csv
import email.parser
import io
import os
import platform
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

from tests.python import elf_support, support

ROOT = support.PROJECT_ROOT
BACKEND_DIR = os.path.join(ROOT, "backend")
# The backend as a shell runs it: the package's folder.
BACKEND = os.path.join(BACKEND_DIR, "routeinfo_build")
backend = support.backend
LIBC_SETTING = backend("libc").LIBC_SETTING
MODULE = "tavro_gcp/res/" + backend("interpreter").module_file()
# The musl build's module: the same name up to 3.12, the musl triplet from 3.13.
MUSL_MODULE = "tavro_gcp/res/" + backend("interpreter").musl_module_file()
# The package files of every wheel, each but the module and the marker a copy of the source tree's.
SOURCE_FILES = backend("tree").package_files()
PACKAGE_FILES = sorted(SOURCE_FILES + ["tavro_gcp/py.typed", MODULE])
# The tags of each version's wheels (python-ABI) on a release build of CPython.
VERSION_TAGS = {(3, 7): "cp37-cp37m", (3, 8): "cp38-cp38", (3, 9): "cp39-cp39", (3, 10): "cp310-cp310",
                (3, 11): "cp311-cp311", (3, 12): "cp312-cp312", (3, 13): "cp313-cp313"}
# The free-threaded builds' (the build's 3.13 can be a python3.13t).
FREE_THREADED_TAGS = {(3, 13): "cp313-cp313t"}


def version_tags(version, free_threaded):
    """python-ABI tags of the wheel of CPython `version`, of its free-threaded build or not."""
    return (FREE_THREADED_TAGS if free_threaded else VERSION_TAGS)[version]


def load_backend():
    """The build backend's hooks module (routeinfo_build.hooks)."""
    return backend("hooks")


def project_version():
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as handle:
        return re.search(r'^\[project\][^\[]*?^version = "([^"]+)"', handle.read(), re.M | re.S).group(1)


def child_env(extra=None):
    """This environment without the variables that steer Python or pip, plus `extra`."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("PYTHON", "PIP_")) and key != LIBC_SETTING}
    env["LC_ALL"] = "C.UTF-8"
    env.update(extra or {})
    return env


def run(args, cwd, env=None, check=True, timeout=240):
    proc = subprocess.run(args, cwd=cwd, env=env or child_env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                          encoding="utf-8", errors="backslashreplace")
    if check and proc.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s\n%s" % (" ".join(args), proc.returncode, proc.stdout,
                                                          proc.stderr))
    return proc


def installed_python(version):
    """The interpreter of CPython `version` ((3, X)) that this run's build is for, or None: the
    configure's one search of interpreters found it. Its list, pythons.txt, is in the top build
    folder, which is this run's or holds it (versions/3.X, interpreters/<kind>)."""
    build = support.build_dir()
    for folder in (build, os.path.dirname(build), os.path.dirname(os.path.dirname(build))):
        if os.path.isfile(os.path.join(folder, "pythons.txt")):
            return dict(backend("cmake_driver").build_interpreters(folder)).get("%d.%d" % version)
    return None


class Workspace:
    """A temporary folder with a virtual environment of this interpreter (with its bundled pip),
    and the module built by a plain `cmake --build` of the project, for comparison."""

    def __init__(self, prefix):
        self.tmp = tempfile.TemporaryDirectory(prefix=prefix)
        self.path = self.tmp.name
        self.venv = os.path.join(self.path, "venv")
        run([sys.executable, "-m", "venv", self.venv], cwd=self.path)
        self.python = os.path.join(self.venv, "bin", "python")
        self.outside = os.path.join(self.path, "elsewhere")
        os.mkdir(self.outside)
        self.site = self.venv_python("import sysconfig; print(sysconfig.get_path('platlib'))").stdout.strip()
        self.libcs = ["glibc"] + (["musl"] if elf_support.musl_available() and not elf_support.multiarch_headers()
                                   else [])
        self.built = self.reference_build()

    def cleanup(self):
        self.tmp.cleanup()

    def venv_python(self, code, check=True, env=None):
        # -I: neither PYTHONPATH nor the working folder on sys.path. `env`: added to child_env().
        return run([self.python, "-I", "-c", code], cwd=self.outside, check=check, env=child_env(env))

    def pip(self, *args, cwd=None, env=None, check=True):
        """The environment's pip, offline and told everything on its command line."""
        command, rest = args[0], list(args[1:])
        options = ["--no-index", "--no-cache-dir"] if command in ("install", "wheel") else []
        return run([self.python, "-m", "pip", "--disable-pip-version-check", command] + options + rest,
                   cwd=cwd or self.path, env=env, check=check)

    def pip_wheel(self, source, libc, cwd=None):
        """Builds the wheel of `libc` from `source` (a folder or an sdist); returns its path."""
        out = os.path.join(self.path, "wheels", "%s-%s" % (os.path.basename(source), libc))
        self.pip("wheel", source, "-w", out, cwd=cwd, env=child_env({LIBC_SETTING: libc}))
        (name,) = os.listdir(out)
        return os.path.join(out, name)

    def reference_build(self):
        """{libc: module file} of a default configure and build of the project (musl added when available)."""
        build = os.path.join(self.path, "reference")
        options = ["-DROUTEINFO_MUSL=ON"] if "musl" in self.libcs else []
        run([support.cmake_command(), "-S", ROOT, "-B", build, "-DPYTHON=" + sys.executable,
             "-DROUTEINFO_PACKAGE_DIR=" + os.path.join(build, "package"), "-DROUTEINFO_ROBUSTNESS_RUNS=OFF"]
            + options, cwd=self.path)
        run([support.cmake_command(), "--build", build, "--target", "routeinfo"] + (["routeinfo_musl"] if options else []),
            cwd=self.path)
        self.strip = support.cmake_cache(build)["CMAKE_STRIP"]
        return {"glibc": os.path.join(build, "package", MODULE), "musl": os.path.join(build, "musl", MUSL_MODULE)}

    def stripped(self, libc):
        """The reference module of `libc` after the strip that `cmake --install --strip` applies."""
        out = os.path.join(self.path, "stripped-" + libc)
        run([self.strip, "-o", out, self.built[libc]], cwd=self.path)
        with open(out, "rb") as handle:
            return handle.read()


# ---------------------------------------------------------------------------
# What a wheel holds.

def musl_wheel_skip_reason(version=sys.version_info[:2], free_threaded=None):
    """Why the backend builds no musl wheel for this interpreter's version (a free-threaded build
    of it gets none), or None when it does."""
    interpreter = backend("interpreter")
    if free_threaded is None:
        free_threaded = interpreter.free_threaded()
    if tuple(version) in interpreter.MUSL_VERSIONS and not free_threaded:
        return None
    return "the musl wheel is built for CPython %s only, and this is %s" % (
        " and ".join(interpreter.version_text(v) for v in interpreter.MUSL_VERSIONS),
        interpreter.version_text(version) + ("t (free-threaded)" if free_threaded else ""))


def members(wheel):
    with zipfile.ZipFile(wheel) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def extracted_module(wheel, folder, module=MODULE):
    path = os.path.join(folder, os.path.basename(wheel) + ".so")
    with open(path, "wb") as handle:
        handle.write(members(wheel)[module])
    return path


def readelf(*args):
    return backend("elf_tags").readelf(args)


def elf_needs(path):
    """The libraries the file needs, and the symbol versions it needs: (set, set)."""
    needed = backend("elf_tags").needs(path)
    return set(needed), set().union(*needed.values())


def sections(path):
    return re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", readelf("--section-headers", path), re.M)


def expected_platform(path, libc):
    """The platform tags a module fits: the newest glibc symbol version it needs, or musl."""
    arch = platform.machine()
    needed, versions = elf_needs(path)
    if libc == "musl":
        return ["musllinux_1_1_" + arch] if needed <= {"libc.so"} and not versions else []
    minors = [int(m.group(1)) for m in (re.fullmatch(r"GLIBC_2\.(\d+)(\.\d+)?", v) for v in versions) if m]
    if not needed <= {"libc.so.6"} or len(minors) != len(versions):
        return []
    newest = max([5] + minors)
    legacy = {5: "manylinux1", 12: "manylinux2010", 17: "manylinux2014"}.get(newest)
    return ["manylinux_2_%d_%s" % (newest, arch)] + (["%s_%s" % (legacy, arch)] if legacy else [])


def this_interpreter_tags():
    """python-ABI tags of this interpreter's wheels, e.g. cp37-cp37m, or cp37-cp37dm for a debug build."""
    return "cp%d%d-cp%d%d%s" % (sys.version_info[:2] * 2 + (sys.abiflags,))


def parse_metadata(data):
    """(headers as (name, value) pairs in their order, body) of a METADATA or PKG-INFO file."""
    message = email.parser.Parser().parsestr(data.decode("utf-8"))
    return list(message.items()), message.get_payload()


# The .dist-info files of every wheel; the license is the project's LICENSE, byte for byte.
DIST_INFO_FILES = ("METADATA", "RECORD", "WHEEL", "licenses/LICENSE")
LICENSE_TEXT_NAME = "licenses/LICENSE"
# What the project's pyproject.toml puts into the core metadata of each wheel's METADATA and the
# sdist's PKG-INFO, one header a row (a header given more than once, one row per value); a value of
# None: the header is not there (the project has no public address, and an e-mail address of none).
PROJECT_METADATA = [
    ("Metadata-Version", "2.1"),
    ("Name", "tavro_gcp"),
    ("Version", project_version()),
    ("Summary", "RouteInfo, an ordered list of GKE export routes, as a native CPython 3.7-3.13 extension"),
    ("License", "Apache-2.0"),
    ("Classifier", "License :: OSI Approved :: Apache Software License"),
    ("Author", "The tavro_gcp developers"),
    ("Author-email", None),
    ("Home-page", None),
    ("Project-URL", None),
    ("Requires-Python", ">=3.7,<3.14"),
    ("Description-Content-Type", "text/markdown"),
]


def license_text():
    with open(os.path.join(ROOT, "LICENSE"), "rb") as handle:
        return handle.read()


def front_page():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as handle:
        return handle.read()


class WheelChecks(unittest.TestCase):
    """Assertions about one wheel of the project."""

    def assert_project_metadata(self, data):
        """The headers of PROJECT_METADATA in a METADATA or PKG-INFO file, the front page its body."""
        headers, body = parse_metadata(data)
        self.assertEqual(headers[:3], PROJECT_METADATA[:3])
        for name, value in PROJECT_METADATA:
            with self.subTest(header=name):
                if value is None:
                    self.assertNotIn(name, dict(headers))
                else:
                    self.assertIn((name, value), headers)
        # The description is the front page, and only that.
        self.assertEqual(body, front_page())

    def assert_wheel(self, wheel, libc, reference, scratch):
        """Name, tags, files, RECORD and module of the wheel of `libc`; `reference` is the module
        that `cmake --build` made, stripped."""
        files = members(wheel)
        version = project_version()
        dist_info = "tavro_gcp-%s.dist-info" % version
        name = MUSL_MODULE if libc == "musl" else MODULE
        package_files = [name if f == MODULE else f for f in PACKAGE_FILES]
        self.assertEqual(sorted(files), sorted(package_files + [dist_info + "/" + n for n in DIST_INFO_FILES]))
        self.assertTrue(files[name] == reference, "the wheel's module (%d bytes) is not the built one, "
                        "stripped (%d bytes)" % (len(files[name]), len(reference)))
        for rel in SOURCE_FILES:
            with open(os.path.join(ROOT, rel), "rb") as handle:
                self.assertEqual(files[rel], handle.read(), rel)
        self.assert_project_metadata(files[dist_info + "/METADATA"])
        self.assertEqual(files[dist_info + "/" + LICENSE_TEXT_NAME], license_text())

        module = extracted_module(wheel, scratch, name)
        self.assertEqual([s for s in sections(module) if s == ".symtab" or s.startswith(".debug")], [])
        platforms = expected_platform(module, libc)
        self.assertNotEqual(platforms, [], "the %s module needs more than its C library" % libc)
        interpreter_tags = this_interpreter_tags()
        self.assertEqual(os.path.basename(wheel),
                         "tavro_gcp-%s-%s-%s.whl" % (version, interpreter_tags, ".".join(platforms)))
        tags = re.findall(r"^Tag: (\S+)$", files[dist_info + "/WHEEL"].decode(), re.M)
        self.assertEqual(tags, ["%s-%s" % (interpreter_tags, p) for p in platforms])

        rows = list(csv.reader(io.StringIO(files[dist_info + "/RECORD"].decode())))
        self.assertEqual(sorted(row[0] for row in rows), sorted(files))
        for name, digest, size in rows:
            if name == dist_info + "/RECORD":
                self.assertEqual((digest, size), ("", ""))
            else:
                self.assertEqual((digest, size), (backend("archives").record_hash(files[name]), str(len(files[name]))), name)
