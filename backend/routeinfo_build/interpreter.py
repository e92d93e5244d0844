"""The interpreter a wheel is for, the one running the backend: whether the module builds for
it, its wheel tags, its module file's name, and the interpreter behind a virtual environment."""

import os
import sys
import sysconfig

from .errors import BuildError

# The CPython versions the module builds for, oldest first; requires-python says the same.
VERSIONS = tuple((3, minor) for minor in range(7, 14))
# The versions a musl wheel is built for: 3.7, the module's first target, and 3.13, the version
# whose musl-linked interpreter these machines build and run the wheel under.
MUSL_VERSIONS = ((3, 7), (3, 13))
# From 3.13 a musl-built CPython names the musl triplet in its extension suffix; 3.7's said -gnu.
MUSL_TRIPLET_SINCE = (3, 13)


def version_text(version):
    return "%d.%d" % tuple(version)


def free_threaded(config_var=sysconfig.get_config_var):
    """Whether this interpreter is a free-threaded build (3.13t): its module and tags carry a t."""
    return bool(config_var("Py_GIL_DISABLED"))


def module_file(config_var=sysconfig.get_config_var):
    """The module's file name under this interpreter, e.g. RouteInfo.cpython-312-x86_64-linux-gnu.so."""
    return "RouteInfo" + config_var("EXT_SUFFIX")


def musl_module_file(version=sys.version_info[:2], config_var=sysconfig.get_config_var):
    """The musl build's file name for this interpreter's version: its own under a musl interpreter,
    else the glibc name with the musl triplet from 3.13 (what a musl interpreter of that version
    looks for)."""
    name = module_file(config_var)
    if running_libc(config_var) == "glibc" and tuple(version) >= MUSL_TRIPLET_SINCE:
        name = name.replace("-linux-gnu.", "-linux-musl.")
    return name


def running_libc(config_var=sysconfig.get_config_var):
    """"musl" when this interpreter was built for musl (its configure's host triplet says so, as
    3.7's suffix does not), else "glibc"."""
    host = " ".join(config_var(name) or "" for name in ("HOST_GNU_TYPE", "MULTIARCH", "SOABI"))
    return "musl" if "musl" in host else "glibc"


def check_interpreter(implementation=sys.implementation.name, version=sys.version_info[:2],
                      executable=sys.executable):
    """Any interpreter other than a CPython of VERSIONS stops the build before CMake runs."""
    if implementation != "cpython" or tuple(version) not in VERSIONS:
        raise BuildError("the module is built for CPython %s to %s, and this is %s %s (%s)"
                         % (version_text(VERSIONS[0]), version_text(VERSIONS[-1]), implementation,
                            version_text(version), executable))


def wheel_tags(version=sys.version_info[:2], soabi=None):
    """(python tag, ABI tag) of a CPython interpreter, e.g. ("cp37", "cp37m") or ("cp312", "cp312"):
    the ABI tag is the SOABI's second field, which carries 3.7's m and a debug build's d."""
    if soabi is None:
        soabi = sysconfig.get_config_var("SOABI") or ""
    return "cp%d%d" % tuple(version), "cp" + soabi.split("-")[1]


def base_interpreter(prefix=sys.prefix, base_prefix=sys.base_prefix, executable=sys.executable,
                     version=sys.version_info[:2], threaded=None):
    """The interpreter that this one's virtual environment was made from, else this one: a build
    folder of the project outlives the environment that first configured it. A free-threaded
    one's is python3.13t, as its base prefix may hold the build with the lock as python3.13."""
    if threaded is None:
        threaded = free_threaded()
    if prefix != base_prefix:
        base = os.path.join(base_prefix, "bin", "python%d.%d%s" % (tuple(version) + ("t" if threaded else "",)))
        if os.path.isfile(base) and os.access(base, os.X_OK):
            return base
    return executable
