#!/usr/bin/env bash
# Builds the module a second time with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, into a build folder of its own, and runs the
# whole Python test suite (every tests/python/test_*.py) against that build
# under the 3.7 interpreter with the sanitizer runtime preloaded.
#
#   tests/sanitizers/run.sh [options] [test name ...]
#
#   --python PATH     the 3.7 interpreter (default: $ROUTEINFO_PYTHON, else
#                     `pyenv prefix 3.7.16`/bin/python3.7, else python3.7)
#   --build-dir DIR   the sanitizer build (default: $ROUTEINFO_BUILD_DIR/sanitizers,
#                     else <project root>/build/sanitizers)
#   --jobs N          test suites run at once (default 2)
#   test name ...     run only these suites (e.g. test_bodies); default: all
#
# ROUTEINFO_EXTRA_ASAN_OPTIONS adds sanitizer options, for example
# fast_unwind_on_malloc=0 for complete (and much slower) allocation stacks.
#
# Every process of the run writes its sanitizer reports into
# <build dir>/reports; the run fails when a suite fails or when any report is
# there afterwards, so that a report from a child interpreter counts even when
# the test that started the child only looked at its exit status. Leaks are
# checked at every interpreter's exit (LeakSanitizer); lsan.supp names the
# interpreter's own start-up leaks, and nothing of the module.
#
# The interpreter runs through tests/sanitizers/python3.7, which preloads the
# runtime with the dynamic loader's --preload (the same as LD_PRELOAD, ahead of
# anything LD_PRELOAD names) and makes itself sys.executable: child
# interpreters get the runtime too, while the compilers and binutils that some
# tests run see none.
set -euo pipefail
# Exit status 77: a tool the run needs is missing (CTest reports the test as skipped).

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=SCRIPTDIR/../find_python.sh
source "$here/../find_python.sh"

python=${ROUTEINFO_PYTHON:-}
build=""
jobs=2
only=()
while (($#)); do
  case $1 in
    --python) python=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
  esac
done
if [[ -z $build ]]; then
  build=${ROUTEINFO_BUILD_DIR:-$root/build}/sanitizers
fi
find_python37

for tool in clang clang++; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed (Debian: clang)" >&2; exit 77; }
done
runtime=$(clang -print-file-name=libclang_rt.asan-x86_64.so)
if [[ ! -f $runtime ]]; then
  echo "skipped: no AddressSanitizer runtime at '$runtime' (Debian: libclang-rt-14-dev)" >&2
  exit 77
fi
loader=$("$python" -c 'import os, sys
for line in open("/proc/self/maps"):
    path = line.split()[-1]
    if "/ld-linux" in path:
        print(os.path.realpath(path)); break')
if [[ -z $loader ]]; then
  echo "error: cannot find the dynamic loader of $python" >&2
  exit 2
fi

# ---------------------------------------------------------------------------
# The sanitizer build, through the main build's own settings. The build's own
# robustness runs are off: it is the thing they run.
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
mkdir -p "$build"
cmake -S "$root" -B "$build" \
  -DPYTHON="$python" \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DROUTEINFO_PACKAGE_DIR="$build/pkg" \
  -DROUTEINFO_WARNINGS_AS_ERRORS=ON \
  -DROUTEINFO_ROBUSTNESS_RUNS=OFF >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target routeinfo_place -j "$jobs" >"$build/build.log" 2>&1 \
  || { cat "$build/build.log" >&2; exit 1; }
module=$(ls "$build"/pkg/tavro_gcp/res/RouteInfo.*.so)
if ! nm -D --undefined-only "$module" | grep __asan_init >/dev/null; then
  echo "error: $module is not built with AddressSanitizer" >&2
  exit 1
fi

launcher=$here/python3.7
export ROUTEINFO_SANITIZER_PYTHON="$python"
export ROUTEINFO_SANITIZER_RUNTIME="$runtime"
export ROUTEINFO_SANITIZER_LOADER="$loader"

# ---------------------------------------------------------------------------
# The suites. Some of them check the normal build and do not apply to this
# one: test_build and test_musl check how the module links (only the C library
# and the interpreter's symbols), while a sanitized module needs the sanitizer
# runtime's symbols by design; test_bench_quick and test_bench_import count
# instructions under valgrind, which cannot run a process that has the
# sanitizer runtime in it; test_wheel and test_sdist make and check wheels of
# the normal build with pip.
skip=(test_build test_musl test_bench_quick test_bench_import test_wheel test_sdist)
suites=()
for path in "$root"/tests/python/test_*.py; do
  name=$(basename "$path" .py)
  if ((${#only[@]})); then
    [[ " ${only[*]} " == *" $name "* ]] || continue
  elif [[ " ${skip[*]} " == *" $name "* ]]; then
    echo "skipped: $name (checks the normal build)"
    continue
  fi
  suites+=("$name")
done

reports=$build/reports
logs=$build/logs
rm -rf "$reports" "$logs"
mkdir -p "$reports" "$logs"
export PYTHONPATH="$build/pkg:$root"
export ROUTEINFO_BUILD_DIR="$build"
export PYTHONMALLOC=malloc
export ASAN_OPTIONS="detect_leaks=1:log_path=$reports/report:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1${ROUTEINFO_EXTRA_ASAN_OPTIONS:+:$ROUTEINFO_EXTRA_ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:report_error_type=1:log_path=$reports/report"
unset LD_PRELOAD

run_suite() {
  local name=$1 start status
  start=$(date +%s)
  set +e
  (cd "$root" && timeout 1500 "$launcher" -X faulthandler -c \
    "import sys, unittest; sys.path.pop(0); unittest.main(module=None, argv=['python -m unittest', '-v', 'tests.python.$name'])" \
    >"$logs/$name.log" 2>&1)
  status=$?
  set -e
  echo "$name $status $(($(date +%s) - start))" >"$logs/$name.status"
}

echo "sanitizer build: $module"
for name in "${suites[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do
    wait -n || true
  done
  run_suite "$name" &
done
wait

failed=0
for name in "${suites[@]}"; do
  read -r _ status seconds <"$logs/$name.status"
  if [[ $status == 0 ]]; then
    printf '  passed  %-28s %4ss\n' "$name" "$seconds"
  else
    printf '  FAILED  %-28s %4ss (exit %s)\n' "$name" "$seconds" "$status"
    tail -n 60 "$logs/$name.log" | sed 's/^/    | /'
    failed=1
  fi
done
shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]})); then
  echo "sanitizer reports (${#found[@]}):"
  for report in "${found[@]}"; do
    echo "== $report"
    head -n 80 "$report"
  done
  failed=1
fi
if ((failed)); then
  echo "sanitizer run FAILED (logs in $logs)"
  exit 1
fi
echo "sanitizer run clean: ${#suites[@]} suites, no reports"
