"""The built module file: what it needs from the dynamic linker and what it exports."""

import os
import shutil
import subprocess
import unittest

from tests.python import support

# The C library: glibc's soname here, musl's on the target.
ALLOWED_NEEDED = {"libc.so.6", "libc.so"}
# Undefined symbols the module may leave to the C library.
ALLOWED_LIBC = {"memcmp"}
# Symbols the static linker defines in every shared object.
LINKER_DEFINED = {"_edata", "_end", "__bss_start", "_init", "_fini"}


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


class BuiltModuleTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.path = cls.module.__file__

    def test_file_name_and_place(self):
        self.assertEqual(os.path.basename(self.path), "RouteInfo" + support.EXT_SUFFIX)
        self.assertEqual(os.path.basename(os.path.dirname(self.path)), "res")
        self.assertRegex(tool("readelf", "-h", self.path), r"Type:\s+DYN\b")

    def test_needs_only_the_c_library(self):
        dynamic = tool("readelf", "-d", self.path)
        needed = set()
        for line in dynamic.splitlines():
            if "(NEEDED)" in line:
                needed.add(line.split("[", 1)[1].rstrip("]").strip())
        self.assertLessEqual(needed, ALLOWED_NEEDED, "libraries needed beyond the C library")
        self.assertNotIn("TEXTREL", dynamic, "the module has text relocations (not position-independent)")

    def test_undefined_symbols_are_the_interpreters(self):
        strong = [name for kind, name in dynamic_symbols(self.path, "--undefined-only")
                  if kind not in ("w", "v")]
        self.assertTrue(any(name.startswith("Py") for name in strong),
                        "no interpreter symbol among %r" % strong)
        foreign = [name for name in strong
                   if not (name.startswith(("Py", "_Py")) or name in ALLOWED_LIBC)]
        self.assertEqual(foreign, [], "undefined symbols from outside the interpreter")

    def test_exports_only_the_entry(self):
        defined = dynamic_symbols(self.path, "--defined-only")
        functions = sorted(name for kind, name in defined if kind in ("T", "i"))
        self.assertEqual(functions, ["PyInit_RouteInfo"])
        others = sorted(name for kind, name in defined
                        if kind not in ("T", "i") and name not in LINKER_DEFINED)
        self.assertEqual(others, [], "exported symbols besides PyInit_RouteInfo")


if __name__ == "__main__":
    unittest.main()
