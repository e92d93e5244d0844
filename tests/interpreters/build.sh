#!/usr/bin/env bash
# Builds one of the two CPython 3.7 interpreters that the tests run the module
# under, from source archives, into a cache folder that later builds reuse:
#
#   debug  CPython configured --with-pydebug (Py_DEBUG, Py_TRACE_REFS), a
#          shared libpython found through a run path; compiled with gcc.
#   musl   CPython compiled with musl-gcc and linked against musl's C library,
#          with zlib and libffi (static, from their archives) for zlib, ctypes
#          and pip; a shared libpython found through a run path, so that a
#          preloaded library can stand in for the interpreter's own functions.
#
#   tests/interpreters/build.sh --kind debug|musl --prefix DIR
#       --cpython Python-3.7.x.tar.xz --zlib zlib.tar.xz --libffi libffi.tar.xz
#       [--jobs N]
#
# DIR is the interpreter's final folder (cmake/interpreters.cmake names it by
# the archives' sha256). When DIR/.complete exists there is nothing to do.
# Otherwise the build happens in a temporary folder beside DIR and is
# installed into a staging folder there (DESTDIR), which is renamed to DIR
# only after the interpreter passed its checks: DIR is either absent or
# complete, whatever fails or is stopped on the way. A lock file beside DIR
# makes concurrent builds of the same interpreter wait for the first one.
#
# The build log is DIR.log. Exit status: 0 done, 1 the build failed, 2 usage.
set -euo pipefail
exec </dev/null

kind="" prefix="" cpython="" zlib="" libffi=""
jobs=$(nproc 2>/dev/null || echo 2)
while (($#)); do
  case $1 in
    --kind) kind=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    --cpython) cpython=$2; shift 2 ;;
    --zlib) zlib=$2; shift 2 ;;
    --libffi) libffi=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
case $kind in
  debug) cc=gcc ;;
  musl) cc=musl-gcc ;;
  *) echo "error: --kind must be debug or musl" >&2; exit 2 ;;
esac
for archive in "$cpython" "$zlib" "$libffi"; do
  if [[ -z $archive || ! -f $archive ]]; then
    echo "error: source archive '$archive' not found" >&2
    exit 2
  fi
done
if [[ -z $prefix || $prefix != /* ]]; then
  echo "error: --prefix needs an absolute path" >&2
  exit 2
fi
command -v "$cc" >/dev/null 2>&1 || { echo "error: $cc is not installed" >&2; exit 1; }

cache=$(dirname "$prefix")
mkdir -p "$cache"
log=$prefix.log

# One builder at a time per interpreter; the others wait here, then find it done.
exec 9>"$prefix.lock"
if command -v flock >/dev/null 2>&1; then
  flock 9
fi
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi
# A folder without the mark is what a build that was stopped left behind
# before its rename could not have made; it is never used, only replaced.
rm -rf "$prefix" "$prefix".build.*

work=$(mktemp -d "$prefix.build.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
echo "building the $kind interpreter into $prefix (log: $log)" >&2
start=$(date +%s)

build() {
  set -x
  local deps=$work/deps src=$work/src stage=$work/stage
  mkdir -p "$deps" "$src" "$stage"
  tar -xJf "$zlib" -C "$src"
  tar -xJf "$libffi" -C "$src"
  tar -xJf "$cpython" -C "$src"

  # zlib and libffi: static and position-independent, linked into the
  # interpreter's extension modules.
  (cd "$src"/zlib-* && CC=$cc CFLAGS="-O2 -fPIC" ./configure --static --prefix="$deps" &&
    make -j"$jobs" && make install)
  local ffi_cppflags=""
  if [[ $kind == musl ]]; then
    # musl-gcc sees no kernel headers, and libffi needs linux/limits.h: a
    # folder of links to the kernel's header folders only, searched last.
    local kernel=$work/kernel-headers
    mkdir -p "$kernel"
    ln -s /usr/include/linux "$kernel/linux"
    ln -s /usr/include/asm-generic "$kernel/asm-generic"
    ln -s /usr/include/x86_64-linux-gnu/asm "$kernel/asm"
    ffi_cppflags="-idirafter $kernel"
  fi
  (cd "$src"/libffi-* && CC=$cc CFLAGS="-O2 -fPIC" CPPFLAGS=$ffi_cppflags ./configure \
    --disable-shared --enable-static --disable-docs --prefix="$deps" --libdir="$deps/lib" &&
    make -j"$jobs" && make install)

  cd "$src"/Python-3.*
  local options=(--prefix="$prefix" --enable-shared --with-ensurepip=install)
  if [[ $kind == debug ]]; then
    options+=(--with-pydebug)
  else
    # setup.py adds the glibc compiler's multiarch folders, whose headers and
    # libraries are glibc's.
    sed -i 's/^    def add_multiarch_paths(self):$/&\n        return/' setup.py
    grep -q '^    def add_multiarch_paths(self):$' setup.py
  fi
  CC=$cc ./configure "${options[@]}" \
    CPPFLAGS="-I$deps/include" \
    LDFLAGS="-L$deps/lib -Wl,-rpath,$prefix/lib" \
    LIBFFI_INCLUDEDIR="$deps/include"
  # The install compiles the library three times (plain, -O, -OO): on all
  # cores rather than one.
  sed -i 's#/compileall.py \\$#/compileall.py -j0 \\#' Makefile
  make -j"$jobs"
  make install DESTDIR="$stage"
  set +x

  # The checks, with the staged library found through the environment (the
  # run path names the final folder).
  local python=$stage$prefix/bin/python3.7
  LD_LIBRARY_PATH=$stage$prefix/lib PYTHONHOME=$stage$prefix "$python" - "$kind" <<'EOF'
import sys
kind = sys.argv[1]
import ctypes, zlib, _testcapi, sysconfig  # noqa: F401  (they must exist)
assert zlib.decompress(zlib.compress(b"routeinfo")) == b"routeinfo"
if kind == "debug":
    assert hasattr(sys, "gettotalrefcount"), "not a debug build"
    assert sysconfig.get_config_var("EXT_SUFFIX").startswith(".cpython-37dm-")
else:
    maps = open("/proc/self/maps").read()
    assert "musl" in maps, "not linked against musl"
    assert "libc.so.6" not in maps, "glibc is loaded"
print("checked:", sys.version.replace("\n", " "))
EOF
  ls "$stage$prefix"/bin/pip3.7 >/dev/null
  touch "$stage$prefix/.complete"
  mv -T "$stage$prefix" "$prefix"
}

set +e
(set -e; build) >"$log" 2>&1
status=$?
set -e
if ((status != 0)); then
  echo "error: the $kind interpreter failed to build; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "built the $kind interpreter in $(($(date +%s) - start)) s" | tee -a "$log" >&2
echo "$prefix"
