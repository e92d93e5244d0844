# shellcheck shell=bash
# Sourced by tests/sanitizers/run.sh and tests/valgrind/run.sh.

# Leaves $python as it is when set (--python, $ROUTEINFO_PYTHON), else sets it to the CPython 3.7
# that the configure of the build folder found (else to its primary interpreter): a line of
# <build>/pythons.txt ("<version> <interpreter>", the primary first, written by
# cmake/FindRouteInfoPython.cmake), the build folder being $ROUTEINFO_BUILD_DIR, else
# <project root>/build. Stops the script (status 2) when that is no executable.
find_python37() {
  local list version path
  if [[ -z $python ]]; then
    list=${ROUTEINFO_BUILD_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}/pythons.txt
    if [[ -f $list ]]; then
      while read -r version path; do
        if [[ -z $python || $version == 3.7 ]]; then
          python=$path
        fi
      done <"$list"
    fi
  fi
  if [[ -z $python || ! -x $python ]]; then
    echo "error: no CPython interpreter: configure the build first (cmake -S . -B build) or give --python" >&2
    exit 2
  fi
}
