#!/usr/bin/env bash
# Builds one of the CPython 3.13 interpreters that the tests run the module
# under, from Debian's source archives, into a cache folder that later builds
# reuse:
#
#   musl   CPython compiled with musl-gcc and linked against musl's C library,
#          with zlib and libffi (static, from their archives) for zlib, ctypes
#          and pip; python3.13, a shared libpython found through a run path.
#   nogil  CPython configured --disable-gil (python3.13t), compiled with gcc.
#   tsan   the same free-threaded CPython compiled with clang and
#          --with-thread-sanitizer, for the module's own ThreadSanitizer runs;
#          DIR/tsan-suppressions.txt is the interpreter's own list of the
#          reports it knows of (Tools/tsan/ of its source tree).
#
#   tests/interpreters/build.sh --kind musl|nogil|tsan --prefix DIR
#       --cpython python3.13_*.orig.tar.xz [--zlib zlib_*.orig.tar.gz]
#       [--libffi libffi_*.orig.tar.gz] [--jobs N]
#
# (--zlib and --libffi are the musl build's.) DIR is the interpreter's final
# folder (cmake/interpreters.cmake names it by the sha256 of the archives and
# of this script). When DIR/.complete exists there is nothing to do.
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
    -h|--help) sed -n '2,28p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
archives=("$cpython")
case $kind in
  musl) cc=musl-gcc; archives+=("$zlib" "$libffi") ;;
  nogil) cc=gcc ;;
  tsan) cc=clang ;;
  *) echo "error: --kind must be musl, nogil or tsan" >&2; exit 2 ;;
esac
for archive in "${archives[@]}"; do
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

# Extension modules that nothing here uses, or that cannot build against musl: left out, which
# also shortens the build.
unused=(_tkinter _curses _curses_panel readline _dbm _gdbm _sqlite3 _ssl _hashlib _bz2 _lzma _uuid
  nis spwd _decimal _codecs_cn _codecs_hk _codecs_iso2022 _codecs_jp _codecs_kr _codecs_tw
  _testclinic _testclinic_limited _testbuffer _testexternalinspection _testimportmultiple
  _testmultiphase _testsinglephase _xxtestfuzz xxlimited xxlimited_35 xxsubtype _ctypes_test)

# musl-gcc runs Debian's gcc, which answers --print-multiarch with glibc's x86_64-linux-gnu;
# CPython's configure refuses that beside the x86_64-linux-musl it reads off musl. A wrapper
# answers it with nothing.
musl_wrapper() {
  local wrapper=$1
  cat >"$wrapper" <<'EOF'
#!/bin/sh
for arg; do
  [ "$arg" = --print-multiarch ] && exit 0
done
exec musl-gcc "$@"
EOF
  chmod +x "$wrapper"
}

build() {
  set -x
  local deps=$work/deps src=$work/src stage=$work/stage
  mkdir -p "$deps" "$src" "$stage"
  tar -xJf "$cpython" -C "$src"
  local compiler=$cc cppflags="" ldflags="-Wl,-rpath,$prefix/lib"
  local options=(--prefix="$prefix" --enable-shared)
  local environment=()
  case $kind in
    musl)
      compiler=$work/musl-cc
      musl_wrapper "$compiler"
      tar -xzf "$zlib" -C "$src"
      tar -xzf "$libffi" -C "$src"
      # zlib and libffi: static and position-independent, linked into the interpreter's
      # extension modules.
      (cd "$src"/zlib-* && CC=$compiler CFLAGS="-O2 -fPIC" ./configure --static --prefix="$deps" &&
        make -j"$jobs" && make install)
      # musl-gcc sees no kernel headers, and libffi needs linux/limits.h: a folder of links to
      # the kernel's header folders only, searched last (never glibc's /usr/include).
      local kernel=$work/kernel-headers
      mkdir -p "$kernel"
      ln -s /usr/include/linux "$kernel/linux"
      ln -s /usr/include/asm-generic "$kernel/asm-generic"
      ln -s /usr/include/x86_64-linux-gnu/asm "$kernel/asm"
      (cd "$src"/libffi-* && ./autogen.sh &&
        CC=$compiler CFLAGS="-O2 -fPIC" CPPFLAGS="-idirafter $kernel" ./configure \
          --disable-shared --enable-static --disable-docs --prefix="$deps" --libdir="$deps/lib" &&
        make -j"$jobs" && make install)
      cppflags="-I$deps/include"
      ldflags="-L$deps/lib $ldflags"
      options+=(--with-ensurepip=install)
      # Only the dependencies' pkg-config files, never the system's (glibc's libraries).
      environment=(PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" PKG_CONFIG_PATH=)
      ;;
    nogil)
      options+=(--disable-gil --with-ensurepip=install)
      ;;
    tsan)
      options+=(--disable-gil --with-thread-sanitizer --with-ensurepip=no)
      ;;
  esac
  local module
  for module in "${unused[@]}"; do
    options+=("py_cv_module_$module=n/a")
  done

  cd "$src"/Python-3.*
  env "${environment[@]}" CC="$compiler" ./configure "${options[@]}" \
    CPPFLAGS="$cppflags" LDFLAGS="$ldflags"
  # The install compiles the library at three optimisation levels; the tests import it at one.
  sed -i 's/-o 0 -o 1 -o 2 \$(COMPILEALL_OPTS)/-o 0 $(COMPILEALL_OPTS)/' Makefile
  grep -q -- '-o 0 $(COMPILEALL_OPTS)' Makefile
  make -j"$jobs"
  make install DESTDIR="$stage"
  set +x

  # The checks, with the staged library found through the environment (the run path names the
  # final folder).
  local python=$stage$prefix/bin/python3.13
  [[ $kind == musl ]] || python=${python}t
  LD_LIBRARY_PATH=$stage$prefix/lib PYTHONHOME=$stage$prefix "$python" - "$kind" <<'EOF'
import sys
kind = sys.argv[1]
import ctypes, zlib, _testcapi, sysconfig  # noqa: F401  (they must exist)
assert zlib.decompress(zlib.compress(b"routeinfo")) == b"routeinfo"
assert sys.version_info[:3] == (3, 13, 15), sys.version
maps = open("/proc/self/maps").read()
free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
if kind == "musl":
    assert "musl" in maps, "not linked against musl"
    assert "libc.so.6" not in maps, "glibc is loaded"
    assert not free_threaded
    assert sysconfig.get_config_var("EXT_SUFFIX") == ".cpython-313-x86_64-linux-musl.so"
else:
    assert free_threaded, "not a free-threaded build"
    assert sysconfig.get_config_var("EXT_SUFFIX") == ".cpython-313t-x86_64-linux-gnu.so"
    assert ("--with-thread-sanitizer" in sysconfig.get_config_var("CONFIG_ARGS")) == (kind == "tsan")
print("checked:", sys.version.replace("\n", " "))
EOF
  if [[ $kind != tsan ]]; then
    ls "$stage$prefix"/bin/pip3.13 >/dev/null
  else
    # The interpreter's own list of its known reports, for TSAN_OPTIONS=suppressions=.
    cp Tools/tsan/suppressions_free_threading.txt "$stage$prefix/tsan-suppressions.txt"
  fi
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
