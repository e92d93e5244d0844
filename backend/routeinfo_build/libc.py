"""The C libraries a wheel can be built for: what each one's build is, and which one a build asks for."""

import collections
import os
import sys

from . import interpreter
from .errors import BuildError

LIBC_SETTING = "ROUTEINFO_WHEEL_LIBC"

# The CMake option, target and install component of each C library's build,
# and the only library its module may need.
Libc = collections.namedtuple("Libc", "name options target component library")
LIBCS = {
    "glibc": Libc("glibc", [], "routeinfo", "RouteInfo", "libc.so.6"),
    "musl": Libc("musl", ["-DROUTEINFO_MUSL=ON"], "routeinfo_musl", "RouteInfo_musl", "libc.so"),
}


def requested_libc(config_settings):
    """The C library that the config setting `libc` or ROUTEINFO_WHEEL_LIBC asks for, or None."""
    return (config_settings or {}).get("libc") or os.environ.get(LIBC_SETTING) or None


def choose_libc(config_settings, version=sys.version_info[:2], running=None, free_threaded=None):
    """The Libc of the config setting `libc`, else of ROUTEINFO_WHEEL_LIBC, else that of the
    interpreter running the build (`running`, read from it when None). A musl wheel is only for
    the versions of interpreter.MUSL_VERSIONS, and for a build with the global lock only
    (`free_threaded` False, read from the interpreter when None): the musl interpreters of those
    versions have the lock, and none of them would load a free-threaded module."""
    if running is None:
        running = interpreter.running_libc()
    if free_threaded is None:
        free_threaded = interpreter.free_threaded()
    value = requested_libc(config_settings) or running
    if not isinstance(value, str) or value not in LIBCS:
        raise BuildError("unknown C library %r (config setting libc or %s): choose one of %s"
                         % (value, LIBC_SETTING, ", ".join(sorted(LIBCS))))
    if value == "musl" and (tuple(version) not in interpreter.MUSL_VERSIONS or free_threaded):
        raise BuildError("the musl wheel is built for CPython %s only, and this is %s: build the glibc wheel "
                         "(config setting libc or %s)"
                         % (" and ".join(map(interpreter.version_text, interpreter.MUSL_VERSIONS)),
                            interpreter.version_text(version) + ("t (free-threaded)" if free_threaded else ""),
                            LIBC_SETTING))
    if value != running and running == "musl":
        raise BuildError("this interpreter is built for musl, and a glibc module cannot load in it: build the "
                         "musl wheel (unset %s)" % LIBC_SETTING)
    return LIBCS[value]
