#!/usr/bin/env bash
# Builds the module a second time with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, into a build folder of its own, and runs that
# build's Python suites (its CTest tests python.test_*, registered by
# cmake/tests.cmake, without those labelled no-sanitizer) under the 3.7
# interpreter with the sanitizer runtime preloaded.
#
#   tests/sanitizers/run.sh [options] [test name ...]
#
#   --python PATH     the 3.7 interpreter (default: $ROUTEINFO_PYTHON, else the build
#                     folder's, from its pythons.txt: see tests/find_python.sh)
#   --build-dir DIR   the sanitizer build (default: $ROUTEINFO_BUILD_DIR/sanitizers,
#                     else <project root>/build/sanitizers)
#   --jobs N          test suites run at once (default 2)
#   test name ...     run only these suites (e.g. test_bodies); default: all
#                     that the sanitized build applies to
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
    -h|--help) sed -n '2,20p' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) only+=("$1"); shift ;;
  esac
done
if [[ -z $build ]]; then
  build=${ROUTEINFO_BUILD_DIR:-$root/build}/sanitizers
fi
find_python37

# Exit status 77: a tool the run needs is missing (CTest reports the test as skipped); the
# reason goes to the skip file of the CTest run as well.
skip() {
  echo "skipped: $1"
  if [[ -n ${ROUTEINFO_SKIP_FILE:-} ]]; then
    mkdir -p "$(dirname "$ROUTEINFO_SKIP_FILE")"
    echo "$1" >"$ROUTEINFO_SKIP_FILE"
  fi
  exit 77
}
# A value of the sanitizers' option strings, quoted so that a path may hold spaces or colons.
quoted() {
  if [[ $1 != *"'"* ]]; then
    printf "'%s'" "$1"
  elif [[ $1 != *'"'* ]]; then
    printf '"%s"' "$1"
  else
    echo "error: the path $1 holds both kinds of quote, which the sanitizers' options cannot carry" >&2
    exit 2
  fi
}

for tool in clang clang++; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian package clang)"
done
runtime=$(clang -print-file-name=libclang_rt.asan-x86_64.so)
if [[ ! -f $runtime ]]; then
  skip "no AddressSanitizer runtime at '$runtime' (Debian package libclang-rt-14-dev)"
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
# robustness runs are off: it is the thing they run. Its suites run through
# the launcher (see the top of this file).
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
launcher=$here/python3.7
mkdir -p "$build"
cmake -S "$root" -B "$build" \
  -DPYTHON="$python" \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DROUTEINFO_PACKAGE_DIR="$build/pkg" \
  -DROUTEINFO_WARNINGS_AS_ERRORS=ON \
  -DROUTEINFO_TEST_PYTHON="$launcher" \
  -DROUTEINFO_ROBUSTNESS_RUNS=OFF >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target routeinfo_place -j "$jobs" >"$build/build.log" 2>&1 \
  || { cat "$build/build.log" >&2; exit 1; }
module=$(ls "$build"/pkg/tavro_gcp/res/RouteInfo.*.so)
if ! nm -D --undefined-only "$module" | grep __asan_init >/dev/null; then
  echo "error: $module is not built with AddressSanitizer" >&2
  exit 1
fi

export ROUTEINFO_SANITIZER_PYTHON="$python"
export ROUTEINFO_SANITIZER_RUNTIME="$runtime"
export ROUTEINFO_SANITIZER_LOADER="$loader"

# ---------------------------------------------------------------------------
# The suites: the sanitizer build's own CTest tests, with the command lines,
# environment and properties of cmake/tests.cmake. Those labelled
# no-sanitizer check the normal build and do not apply to this one: how the
# module links (a sanitized module needs the sanitizer runtime's symbols by
# design), instruction counts under valgrind (which cannot run a process that
# has the sanitizer runtime in it), and wheels of the normal build.
select=(-R '^python\.test_')
if ((${#only[@]})); then
  select=(-R "^python\.($(IFS='|'; echo "${only[*]}"))(\.|$)")
fi

reports=$build/reports
rm -rf "$reports" "$reports.host"
mkdir -p "$reports"
export PYTHONMALLOC=malloc
export ASAN_OPTIONS="detect_leaks=1:log_path=$(quoted "$reports/report"):strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1${ROUTEINFO_EXTRA_ASAN_OPTIONS:+:$ROUTEINFO_EXTRA_ASAN_OPTIONS}"
# The suppressions: lsan.supp, and lsan-<3.X>.supp of the running version where it has one.
minor=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
suppressions=$build/lsan.supp
cat "$here/lsan.supp" >"$suppressions"
if [[ -f $here/lsan-$minor.supp ]]; then
  cat "$here/lsan-$minor.supp" >>"$suppressions"
fi
export LSAN_OPTIONS="suppressions=$(quoted "$suppressions"):print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:report_error_type=1:log_path=$(quoted "$reports/report")"
unset LD_PRELOAD
# The sanitized frames are several times larger: from 3.13 the host lets C calls nest 10000
# deep (the module's own chains end at the host's count), which the default 8 MiB stack of a
# sanitized process does not hold.
ulimit -s 65536 2>/dev/null || ulimit -s unlimited 2>/dev/null || true

echo "sanitizer build: $module"
failed=0
ctest --test-dir "$build" "${select[@]}" -LE '^no-sanitizer$' -j "$jobs" --output-on-failure \
  || failed=1
shopt -s nullglob
# A host whose own code crashes on a failed allocation (3.13.0, support.HostRules): the fault
# walks meet those crashes on purpose (the suites show each to be the host's), and a report of
# such a crash, whose innermost frame is the host's, is not the module's.
host_crashes=$(cd "$root" && "$python" -c 'from tests.python import support
print(int(support.HOST.class_creation_crashes() or support.HOST.failed_import_lock_crashes))')
if ((host_crashes)); then
  for report in "$reports"/*; do
    # The innermost frame past the C library's raise (faulthandler raises the signal again).
    innermost=$(grep '^    #[0-9]' "$report" | grep -v 'nptl/\|signal/\|libc\.so' | sed -n 1p)
    if grep -q 'ERROR: AddressSanitizer: SEGV' "$report" && ! grep -q 'ERROR: LeakSanitizer\|runtime error' "$report" \
        && grep -q '/Python-3\.[0-9.]*/\|libpython' <<<"$innermost" && ! grep -q 'RouteInfo' <<<"$innermost"; then
      mkdir -p "$reports.host"
      mv "$report" "$reports.host/"
    fi
  done
  host_found=("$reports.host"/*)
  echo "host crash reports set apart (${#host_found[@]}): $reports.host"
fi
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
  echo "sanitizer run FAILED (CTest's log: $build/Testing/Temporary/LastTest.log)"
  exit 1
fi
echo "sanitizer run clean: no reports"
