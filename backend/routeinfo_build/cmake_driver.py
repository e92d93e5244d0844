"""The project's CMake build as the backend drives it: a wheel's build in a temporary folder,
an editable install's build in a build folder of the project, and what a build folder's
CMakeCache.txt records."""

import os
import re
import shutil
import subprocess
import sys

from . import interpreter, tree
from .errors import BuildError

EDITABLE_BUILD_SETTING = "ROUTEINFO_EDITABLE_BUILD_DIR"
# An entry of CMakeCache.txt: NAME:TYPE=value (comments start with # or //).
CACHE_ENTRY = re.compile(r"([^#/][^:=]*)(?::[A-Z]+)?=(.*)$")


def parallel():
    """cmake --build's jobs: none when CMAKE_BUILD_PARALLEL_LEVEL is set (cmake takes it), else the
    processors this process may use; a bare --parallel would let make start any number."""
    if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        return []
    return ["--parallel", str(len(os.sched_getaffinity(0)))]


def run(args):
    try:
        subprocess.run(args, check=True, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError) as error:
        raise BuildError("%s: %s" % (" ".join(args), error)) from None


def cmake_command():
    cmake = shutil.which("cmake")
    if cmake is None:
        raise BuildError("cmake is not on PATH (CMake 3.25 or later is needed)")
    return cmake


def cmake_cache(build):
    """{name: value} of the build folder's CMakeCache.txt."""
    values = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
        for line in cache:
            match = CACHE_ENTRY.match(line.rstrip("\n"))
            if match:
                values[match.group(1)] = match.group(2)
    return values


def readelf_of(build):
    """The readelf that the build folder's configure found, or None (then the one on PATH)."""
    return cmake_cache(build).get("CMAKE_READELF") or None


def cmake_build(libc, work):
    """Builds and installs the module of `libc` (a libc.Libc) for this interpreter into
    <work>/stage; returns (stage, build folder)."""
    cmake = cmake_command()
    build, stage = os.path.join(work, "build"), os.path.join(work, "stage")
    # This interpreter is the build's primary and its only one (nothing is searched). The module
    # goes to <work>/package (the project root is the default); the install goes to the staging
    # folder, with the package at its top.
    run([cmake, "-S", tree.ROOT, "-B", build, "-DPYTHON=" + sys.executable, "-DROUTEINFO_PYTHONS=" + sys.executable,
         "-DCMAKE_BUILD_TYPE=Release",
         "-DROUTEINFO_PACKAGE_DIR=" + os.path.join(work, "package"), "-DROUTEINFO_INSTALL_DIR=.",
         "-DROUTEINFO_ROBUSTNESS_RUNS=OFF"] + libc.options)
    run([cmake, "--build", build, "--target", libc.target] + parallel())
    run([cmake, "--install", build, "--component", libc.component, "--strip", "--prefix", stage])
    return stage, build


def editable_build(config_settings):
    """Builds the module in a build folder of the project, which places it into the package tree
    as every build does; returns (package folder, build folder, placed module)."""
    value = (config_settings or {}).get("build-dir") or os.environ.get(EDITABLE_BUILD_SETTING) or "build"
    if not isinstance(value, str):
        raise BuildError("the build folder (config setting build-dir or %s) must be a path" % EDITABLE_BUILD_SETTING)
    root = tree.ROOT
    build = os.path.join(root, value)
    cmake = cmake_command()
    if os.path.exists(os.path.join(build, "CMakeCache.txt")):
        # A configured folder keeps its settings (build type, package folder, interpreter).
        home = cmake_cache(build).get("CMAKE_HOME_DIRECTORY", "")
        if not home or os.path.realpath(home) != os.path.realpath(root):
            raise BuildError("%s is a build folder of %s, not of %s: choose another with %s"
                             % (build, home or "another project", root, EDITABLE_BUILD_SETTING))
        run([cmake, "-S", root, "-B", build])
    else:
        run([cmake, "-S", root, "-B", build, "-DPYTHON=" + interpreter.base_interpreter()])
    package, target = placed_package(build)
    run([cmake, "--build", build, "--target", target] + parallel())
    module_file = interpreter.module_file()
    module = os.path.join(package, tree.PACKAGE, "res", module_file)
    if not os.path.isfile(module):
        raise BuildError("%s builds no %s: it is configured for another interpreter than %s; "
                         "choose another build folder with %s" % (build, module_file, sys.executable,
                                                                 EDITABLE_BUILD_SETTING))
    return package, build, module


def build_interpreters(build):
    """[(minor version, interpreter)] of a configured build folder, the primary first: its
    pythons.txt, which the configure's one search of interpreters writes ("3.X <path>" a line)."""
    found = []
    with open(os.path.join(build, "pythons.txt"), encoding="utf-8") as listed:
        for line in listed:
            minor, _, path = line.rstrip("\n").partition(" ")
            if path:
                found.append((minor, path))
    return found


def placed_package(build):
    """(package folder, target that places the module there) of this interpreter's module in a
    configured build folder: the primary's package folder (ROUTEINFO_PACKAGE_DIR, the project root
    by default), or versions/3.X/package for another version the build is for."""
    minor = interpreter.version_text(sys.version_info[:2])
    minors = [found for found, _ in build_interpreters(build)]
    if minors[:1] == [minor]:
        return os.path.realpath(cmake_cache(build).get("ROUTEINFO_PACKAGE_DIR") or tree.ROOT), "routeinfo_place"
    if minor in minors:
        return os.path.join(build, "versions", minor, "package"), "routeinfo_%s_place" % minor
    raise BuildError("%s builds no module for CPython %s (%s): choose another build folder with %s"
                     % (build, minor, sys.executable, EDITABLE_BUILD_SETTING))
