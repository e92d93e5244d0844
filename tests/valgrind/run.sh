#!/usr/bin/env bash
# Runs a representative workload of the module (workload.py) under valgrind's
# memcheck with the interpreter's plain malloc allocator (PYTHONMALLOC=malloc),
# and fails on any memcheck error or definite leak whose stack goes through the
# module's shared object. python.supp holds the interpreter's own faults,
# each shown without the module, nothing else.
#
#   tests/valgrind/run.sh [--python PATH] [--pythonpath PATH] [--log-dir DIR]
#
#   --python PATH      the 3.7 interpreter (default: $ROUTEINFO_PYTHON, else the build
#                      folder's, from its pythons.txt: see tests/find_python.sh)
#   --pythonpath PATH  where the built package is, then the project root
#                      (default: $PYTHONPATH, else the project root)
#   --log-dir DIR      where memcheck's report goes (default:
#                      $ROUTEINFO_BUILD_DIR/valgrind, else <project root>/build/valgrind)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=SCRIPTDIR/../find_python.sh
source "$here/../find_python.sh"

python=${ROUTEINFO_PYTHON:-}
pythonpath=${PYTHONPATH:-$root}
logs=""
while (($#)); do
  case $1 in
    --python) python=$2; shift 2 ;;
    --pythonpath) pythonpath=$2; shift 2 ;;
    --log-dir) logs=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
if [[ -z $logs ]]; then
  logs=${ROUTEINFO_BUILD_DIR:-$root/build}/valgrind
fi
find_python37
# Exit status 77: valgrind is missing, or the interpreter is a free-threaded build, which has no
# plain malloc allocator to run under (its PYTHONMALLOC knows only mimalloc): CTest reports the
# test as skipped; the reason goes to the skip file of the CTest run as well.
skip() {
  echo "skipped: $1"
  if [[ -n ${ROUTEINFO_SKIP_FILE:-} ]]; then
    mkdir -p "$(dirname "$ROUTEINFO_SKIP_FILE")"
    echo "$1" >"$ROUTEINFO_SKIP_FILE"
  fi
  exit 77
}
if ! command -v valgrind >/dev/null 2>&1; then
  skip "valgrind is not installed (Debian package valgrind)"
fi
if [[ $(cd / && "$python" -c 'import sysconfig; print(bool(sysconfig.get_config_var("Py_GIL_DISABLED")))') == True ]]; then
  skip "$python is a free-threaded build, whose allocator is mimalloc only (PYTHONMALLOC=malloc is refused)"
fi

export PYTHONPATH=$pythonpath
export PYTHONMALLOC=malloc
module=$(cd / && "$python" -c 'from tests.python import support; print(support.load_compiled().__file__)')
module=$(readlink -f "$module")
mkdir -p "$logs"
xml=$logs/memcheck.xml
rm -f "$xml"

echo "module: $module"
set +e
(cd / && valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --num-callers=60 --suppressions="$here/python.supp" \
  --xml=yes --xml-file="$xml" "$python" "$here/workload.py") >"$logs/workload.out" 2>&1
status=$?
set -e
cat "$logs/workload.out"
finished=1
if ((status != 0)) || ! grep -q '^workload done$' "$logs/workload.out"; then
  finished=0
fi

# Every error of the report; those whose stack has a frame in the module fail the run.
set +e
"$python" - "$xml" "$module" <<'PY'
import os
import sys
import xml.etree.ElementTree as ET

xml, module = sys.argv[1:]
try:
    errors = ET.parse(xml).getroot().findall("error")
except (OSError, ET.ParseError) as exc:  # a crash can leave the report unfinished
    print("memcheck report unreadable: %s" % exc)
    sys.exit(1)
ours = []
for error in errors:
    frames = [f for stack in error.findall("stack") for f in stack.findall("frame")]
    if any(os.path.realpath(f.findtext("obj") or "") == module for f in frames):
        ours.append((error, frames))
others = len(errors) - len(ours)
print("memcheck: %d error(s) through the module, %d elsewhere" % (len(ours), others))
for error, frames in ours:
    what = error.findtext("xwhat/text") or error.findtext("what")
    print("%s: %s" % (error.findtext("kind"), what))
    for frame in frames:
        where = frame.findtext("file")
        line = frame.findtext("line")
        print("    %s %s" % (frame.findtext("fn") or "?",
                             "%s:%s" % (where, line) if where else frame.findtext("obj") or ""))
sys.exit(1 if ours else 0)
PY
clean=$?
set -e
if ((!finished)); then
  echo "valgrind run FAILED: the workload did not finish (exit $status)"
  exit 1
fi
if ((clean != 0)); then
  echo "valgrind run FAILED (report in $xml)"
  exit 1
fi
echo "valgrind run clean"
