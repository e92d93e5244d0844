# shellcheck shell=bash
# Sourced by tests/sanitizers/run.sh and tests/valgrind/run.sh.

# Leaves $python as it is when set (--python, $ROUTEINFO_PYTHON), else sets it to the primary
# interpreter that the configure of the build folder found: the first line of
# <build>/pythons.txt ("<minor> <executable>", written by cmake/FindRouteInfoPython.cmake), the
# build folder being $ROUTEINFO_BUILD_DIR, else <project root>/build. Stops the script (status 2)
# when that is no executable.
find_python37() {
  local list minor
  if [[ -z $python ]]; then
    list=${ROUTEINFO_BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}/pythons.txt
    if [[ -f $list ]]; then
      read -r minor python <"$list"
    fi
  fi
  if [[ -z $python || ! -x $python ]]; then
    echo "error: no CPython interpreter: configure the build first (cmake -S . -B build) or give --python" >&2
    exit 2
  fi
}
