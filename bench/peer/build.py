"""Builds the pybind11 contender of the benchmark (peer.cpp) into a folder of the caller's.

Usable on its own:  python bench/peer/build.py OUTPUT_DIR
and from the benchmark (bench/routeinfo_bench/contenders.py) through build_peer(). The module is
named `routeinfo_peer` and is rebuilt only when the source, the compiler command or the
interpreter changes.
"""

import hashlib
import os
import shlex
import subprocess
import sys
import sysconfig

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "peer.cpp")
MODULE_NAME = "routeinfo_peer"
# The same optimisation level as the module's default (Release) build.
DEFAULT_FLAGS = ["-O2", "-DNDEBUG", "-std=c++17", "-fPIC", "-shared", "-fvisibility=hidden"]
INCLUDE_CANDIDATES = ["/usr/include", "/usr/local/include"]


class PeerUnavailable(Exception):
    """The peer cannot be built here; the message says why."""


def find_pybind11_include(explicit=None):
    """The folder that holds pybind11/pybind11.h, or None."""
    candidates = [explicit] if explicit else (
        [os.environ["PYBIND11_INCLUDE"]] if os.environ.get("PYBIND11_INCLUDE") else INCLUDE_CANDIDATES)
    for folder in candidates:
        if folder and os.path.isfile(os.path.join(folder, "pybind11", "pybind11.h")):
            return folder
    return None


def build_peer(output_dir, pybind11_include=None, cxx=None, extra_flags=(), log=None):
    """Compile peer.cpp into output_dir (made if missing); returns the module file's path.

    Raises PeerUnavailable when the pybind11 headers are absent or the compiler fails.
    """
    include = find_pybind11_include(pybind11_include)
    if include is None:
        raise PeerUnavailable("pybind11 headers not found (install Debian's pybind11-dev, "
                              "or pass --pybind11-include / set PYBIND11_INCLUDE)")
    cxx = cxx or os.environ.get("CXX") or "g++"
    python_include = sysconfig.get_paths()["include"]
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    os.makedirs(output_dir, exist_ok=True)
    target = os.path.join(output_dir, MODULE_NAME + suffix)
    # -isystem: the headers' own warnings are not ours to see. /usr/include is already the
    # compiler's own system folder; naming it again would break the C++ headers' #include_next.
    includes = ["-isystem", python_include]
    if os.path.realpath(include) != "/usr/include":
        includes += ["-isystem", include]
    command = shlex.split(cxx) + DEFAULT_FLAGS + list(extra_flags) + includes + [SOURCE, "-o", target]

    with open(SOURCE, "rb") as handle:
        digest = hashlib.sha256(handle.read())
    digest.update("\0".join(command + [sys.executable, sys.version]).encode())
    stamp = target + ".stamp"
    try:
        with open(stamp) as handle:
            if handle.read() == digest.hexdigest() and os.path.exists(target):
                return target
    except OSError:
        pass

    if log:
        log("building the pybind11 peer: " + " ".join(shlex.quote(part) for part in command))
    try:
        proc = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, universal_newlines=True)
    except OSError as error:
        raise PeerUnavailable("cannot run the compiler %r: %s" % (cxx, error))
    if proc.returncode != 0:
        raise PeerUnavailable("the pybind11 peer failed to compile:\n" + proc.stdout[-4000:])
    with open(stamp, "w") as handle:
        handle.write(digest.hexdigest())
    return target


def main(argv):
    if len(argv) != 2:
        print("usage: %s OUTPUT_DIR" % argv[0], file=sys.stderr)
        return 2
    try:
        print(build_peer(argv[1], log=print))
    except PeerUnavailable as error:
        print("error: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
