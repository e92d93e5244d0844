#!/usr/bin/env bash
# Builds the module for one of the test interpreters (cmake/interpreters.cmake), in a build
# folder of its own, with warnings as errors:
#
#   debug  a build configured with -DPYTHON=<Debian's python3.11d>; its package tree is
#          <build dir>/pkg.
#   musl   the musl build of the module (-DROUTEINFO_MUSL=ON), configured with the musl
#          interpreter as the build's only one, so against its headers and with its extension
#          suffix, into <build dir>/run, which then gets a copy of the tests package: a folder
#          that holds nothing of the glibc build, for the suites to run from.
#   nogil  a build configured with -DPYTHON=<the free-threaded python3.13t>, package tree
#          <build dir>/pkg.
#   tsan   the same for the ThreadSanitizer interpreter, compiled with clang and
#          -fsanitize=thread (the runtime is the interpreter's own).
#
#   tests/interpreters/module.sh --kind debug|musl|nogil|tsan --python INTERPRETER
#       --build-dir DIR --root PROJECT_ROOT [--cmake CMAKE]
set -euo pipefail
exec </dev/null

kind="" python="" build="" root="" cmake=cmake
while (($#)); do
  case $1 in
    --kind) kind=$2; shift 2 ;;
    --python) python=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    --cmake) cmake=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
if [[ -z $python || -z $build || -z $root ]]; then
  echo "error: --python, --build-dir and --root are needed" >&2
  exit 2
fi

mkdir -p "$build"
# The interpreter is the build's only one: no other version is searched for or built.
common=(-S "$root" -B "$build" -DPYTHON="$python" -DROUTEINFO_PYTHONS="$python"
  -DROUTEINFO_WARNINGS_AS_ERRORS=ON -DROUTEINFO_ROBUSTNESS_RUNS=OFF -DROUTEINFO_PACKAGE_DIR="$build/pkg")
target=routeinfo_place
case $kind in
  debug|nogil)
    options=()
    ;;
  musl)
    options=(-DROUTEINFO_MUSL=ON -DROUTEINFO_MUSL_PACKAGE_DIR="$build/run")
    target=routeinfo_musl
    ;;
  tsan)
    options=(-DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer -g")
    ;;
  *) echo "error: --kind must be debug, musl, nogil or tsan" >&2; exit 2 ;;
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
  echo "$kind module in $build/pkg"
fi
