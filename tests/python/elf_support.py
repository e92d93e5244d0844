"""Reading a built module file with binutils, and the checks that every build of the module
(this build's, the musl build's) must pass: what it needs from the dynamic linker and what it
exports."""

import os
import shutil
import subprocess

from tests.python import support

# The C library: glibc's soname here, musl's on the target.
GLIBC_NEEDED = {"libc.so.6"}
MUSL_NEEDED = {"libc.so"}
# musl's headers and C library: Debian's layout (musl-dev), then those of musl's `make install`.
MUSL_LAYOUTS = [
    ("/usr/include/x86_64-linux-musl", "/usr/lib/x86_64-linux-musl"),
    ("/usr/lib/musl/include", "/usr/lib/musl/lib"),
    ("/usr/local/musl/include", "/usr/local/musl/lib"),
]
# Undefined symbols the module may leave to the C library.
ALLOWED_LIBC = {"memcmp"}
# Symbols the static linker defines in every shared object.
LINKER_DEFINED = {"_edata", "_end", "__bss_start", "_init", "_fini"}
# Weak references that the static linker and the compiler's start files leave.
LINKER_WEAK = {"__gmon_start__", "_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable", "__cxa_finalize"}


def musl_available():
    """Whether musl's headers and C library are there to build the musl module with."""
    return any(os.path.exists(os.path.join(inc, "stdio.h")) and os.path.exists(os.path.join(lib, "libc.so"))
               for inc, lib in MUSL_LAYOUTS)


def multiarch_headers():
    """Whether this interpreter's pyconfig.h is a Debian multiarch one (Debian's python3.11-dbg):
    it only includes glibc's own, so no musl build can be made against it."""
    import sysconfig
    with open(os.path.join(sysconfig.get_paths()["include"], "pyconfig.h"), encoding="utf-8") as f:
        return "x86_64-linux-gnu/" in f.read()


MULTIARCH_REASON = ("this interpreter's pyconfig.h is Debian's multiarch one, which includes glibc's "
                    "(x86_64-linux-gnu/...): no musl build is made against it")


def tool(*args):
    exe = shutil.which(args[0])
    if exe is None:
        raise AssertionError("%s is not installed (binutils)" % args[0])
    env = dict(os.environ, LC_ALL="C")
    return subprocess.run([exe] + list(args[1:]), check=True, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True).stdout


def dynamic_symbols(path, which):
    """(type letter, name) of the dynamic symbols; `which` is --undefined-only or --defined-only."""
    symbols = []
    for line in tool("nm", "-D", which, path).splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        kind, name = fields[-2], fields[-1]
        symbols.append((kind, name.split("@")[0]))
    return symbols


def needed_libraries(path):
    """The libraries the file needs (its NEEDED entries), as the build backend reads them."""
    return set(support.backend("elf_tags").needs(path))


def interpreter_symbol(name):
    return name.startswith(("Py", "_Py"))


class ModuleFileChecks:
    """The checks every build's module file passes; the test class sets `path` (the file) and
    `c_library` (the sonames it may need)."""

    def test_needs_at_most_the_c_library_and_no_text_relocation(self):
        self.assertLessEqual(needed_libraries(self.path), self.c_library, "libraries needed beyond the C library")
        self.assertNotIn("TEXTREL", tool("readelf", "-d", self.path),
                         "the module has text relocations (not position-independent)")

    def test_undefined_symbols_are_the_interpreters_and_memcmp(self):
        foreign = []
        undefined = dynamic_symbols(self.path, "--undefined-only")
        for kind, name in undefined:
            if kind in ("w", "v"):
                if name not in LINKER_WEAK:
                    foreign.append("weak " + name)
            elif not (interpreter_symbol(name) or name in ALLOWED_LIBC):
                foreign.append(name)
        self.assertIn("PyModuleDef_Init", [name for _, name in undefined])
        self.assertEqual(foreign, [], "undefined symbols from outside the interpreter")

    def test_exports_only_the_entry(self):
        exported = sorted(name for kind, name in dynamic_symbols(self.path, "--defined-only")
                          if name not in LINKER_DEFINED)
        self.assertEqual(exported, ["PyInit_RouteInfo"])
