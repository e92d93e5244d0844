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


def choose_libc(config_settings, version=sys.version_info[:2]):
    """The Libc of the config setting `libc`, else of ROUTEINFO_WHEEL_LIBC, else glibc's. A musl
    wheel is only for the musl interpreter's version."""
    value = (config_settings or {}).get("libc") or os.environ.get(LIBC_SETTING) or "glibc"
    if not isinstance(value, str) or value not in LIBCS:
        raise BuildError("unknown C library %r (config setting libc or %s): choose one of %s"
                         % (value, LIBC_SETTING, ", ".join(sorted(LIBCS))))
    if value == "musl" and tuple(version) != interpreter.MUSL_VERSION:
        raise BuildError("the musl wheel is built for CPython %s only, the one musl interpreter this project "
                         "builds, and this is %s: build the glibc wheel (config setting libc or %s)"
                         % (interpreter.version_text(interpreter.MUSL_VERSION), interpreter.version_text(version),
                            LIBC_SETTING))
    return LIBCS[value]
