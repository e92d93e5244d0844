#!/usr/bin/env bash
# Builds the module for one of the interpreters of tests/interpreters/build.sh,
# in a build folder of its own, with warnings as errors:
#
#   debug  a build configured with -DPYTHON=<debug interpreter>; its package
#          tree is <build dir>/pkg.
#   musl   the musl build of the module (-DROUTEINFO_MUSL=ON) compiled against
#          the musl interpreter's headers, into <build dir>/run, which then
#          gets a copy of the tests package: a folder that holds nothing of
#          the glibc build, for the suites to run from.
#
#   tests/interpreters/module.sh --kind debug|musl --python INTERPRETER
#       --build-dir DIR --root PROJECT_ROOT --release-python PYTHON [--cmake CMAKE]
#
# --release-python is the interpreter of the main build, which configures
# the musl build (the glibc part of that build is not made).
set -euo pipefail
exec </dev/null

kind="" python="" build="" root="" release="" cmake=cmake
while (($#)); do
  case $1 in
    --kind) kind=$2; shift 2 ;;
    --python) python=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    --release-python) release=$2; shift 2 ;;
    --cmake) cmake=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
if [[ -z $python || -z $build || -z $root || -z $release ]]; then
  echo "error: --python, --build-dir, --root and --release-python are needed" >&2
  exit 2
fi

mkdir -p "$build"
common=(-S "$root" -B "$build" -DROUTEINFO_WARNINGS_AS_ERRORS=ON -DROUTEINFO_ROBUSTNESS_RUNS=OFF)
case $kind in
  debug)
    options=(-DPYTHON="$python" -DROUTEINFO_PACKAGE_DIR="$build/pkg")
    target=routeinfo_place
    ;;
  musl)
    include=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])')
    options=(-DPYTHON="$release" -DROUTEINFO_PACKAGE_DIR="$build/pkg" -DROUTEINFO_MUSL=ON
      -DROUTEINFO_MUSL_PYTHON_INCLUDE_DIR="$include" -DROUTEINFO_MUSL_PACKAGE_DIR="$build/run")
    target=routeinfo_musl
    ;;
  *) echo "error: --kind must be debug or musl" >&2; exit 2 ;;
esac

if ! "$cmake" "${common[@]}" "${options[@]}" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
if ! "$cmake" --build "$build" --target "$target" >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

if [[ $kind == musl ]]; then
  # The tests package beside the musl package, without the interpreter caches, and the build
  # backend, whose helpers the tests share.
  rm -rf "$build/run/tests" "$build/run/backend"
  mkdir -p "$build/run/tests/python/fixtures" "$build/run/backend/routeinfo_build"
  cp "$root"/backend/routeinfo_build/*.py "$build/run/backend/routeinfo_build/"
  cp "$root/tests/__init__.py" "$build/run/tests/"
  cp "$root"/tests/python/*.py "$build/run/tests/python/"
  cp -R "$root/tests/python/fixtures/." "$build/run/tests/python/fixtures/"
  echo "musl module and tests in $build/run"
else
  echo "debug module in $build/pkg"
fi
