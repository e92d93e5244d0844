"""The module built against musl: what its file needs from the dynamic linker (test_build checks
this build's file the same way).

The musl build (-DROUTEINFO_MUSL=ON) is made here in a build folder of its
own. It cannot be imported into this glibc interpreter; its file is checked
instead: at most musl's C library needed, only the interpreter's symbols and
memcmp undefined, and no glibc or C++ runtime header, symbol or version in it.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

from tests.python import elf_support, support
from tests.python.elf_support import MUSL_NEEDED, interpreter_symbol, needed_libraries
from tests.python.support import cmake_cache

MUSL_LOADER = "/lib/ld-musl-x86_64.so.1"
MODULE_FILE = "RouteInfo" + support.EXT_SUFFIX
DEPFILE = os.path.join("CMakeFiles", "routeinfo_musl.dir", "tavro_gcp", "res", "RouteInfo.cpp.o.d")


def run(args, cwd, timeout=240):
    proc = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=timeout)
    if proc.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(args), proc.returncode, proc.stdout))
    return proc.stdout


class MuslBuildTest(elf_support.ModuleFileChecks, support.CompiledTestCase):
    c_library = MUSL_NEEDED

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not elf_support.musl_available():
            raise unittest.SkipTest("musl-dev is not installed (apt-get install musl-dev): "
                                    "the musl build is not checked")
        cls.tmp = tempfile.TemporaryDirectory(prefix="routeinfo-musl-")
        cls.build = os.path.join(cls.tmp.name, "build")
        cmake = support.cmake_command()
        run([cmake, "-S", support.PROJECT_ROOT, "-B", cls.build, "-G", "Unix Makefiles",
             "-DPYTHON=" + sys.executable, "-DROUTEINFO_MUSL=ON",
             "-DROUTEINFO_PACKAGE_DIR=" + os.path.join(cls.tmp.name, "pkg")], cwd=cls.tmp.name)
        run([cmake, "--build", cls.build, "--target", "routeinfo_musl"], cwd=cls.tmp.name)
        cls.cache = cmake_cache(cls.build)
        cls.package = cls.cache["ROUTEINFO_MUSL_PACKAGE_DIR"]
        cls.path = os.path.join(cls.package, "tavro_gcp", "res", MODULE_FILE)

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "tmp"):
            cls.tmp.cleanup()
        super().tearDownClass()

    def test_own_package_tree(self):
        self.assertEqual(self.package, os.path.join(self.build, "musl"))
        self.assertEqual(sorted(os.listdir(os.path.join(self.package, "tavro_gcp", "res"))),
                         sorted(["__init__.py", "RouteInfo.py", "RouteInfo.pyi", MODULE_FILE]))
        self.assertNotEqual(os.path.realpath(self.path), os.path.realpath(self.module.__file__))

    def test_links_musl_and_no_glibc_symbol_version(self):
        # Symbol versions are glibc's (memcmp@GLIBC_2.2.5); musl has none.
        self.assertEqual(needed_libraries(self.path), MUSL_NEEDED)
        self.assertNotIn("GLIBC", elf_support.tool("readelf", "--version-info", "--dyn-syms", self.path))

    def test_compiled_from_musl_headers_only(self):
        # The compiler's list of every header it read.
        with open(os.path.join(self.build, DEPFILE), encoding="utf-8") as f:
            headers = [p for p in f.read().replace("\\\n", " ").split()[1:] if p.endswith(".h")]
        compiler = self.cache["CMAKE_CXX_COMPILER"]
        compiler_include = run([compiler, "-print-file-name=include"], cwd=self.tmp.name).strip()
        allowed = [self.cache["ROUTEINFO_MUSL_INCLUDE_DIR"], self.cache["ROUTEINFO_MUSL_PYTHON_INCLUDE_DIR"],
                   os.path.join(self.build, "musl-include"), compiler_include]
        allowed = [os.path.realpath(a) + os.sep for a in allowed]
        seen = set()
        for header in headers:
            real = os.path.realpath(header)
            root = next((a for a in allowed if real.startswith(a)), None)
            self.assertIsNotNone(root, "%s is not a musl, compiler or interpreter header" % header)
            seen.add(root)
        self.assertIn(allowed[0], seen, "no musl header was read")
        self.assertIn(allowed[1], seen, "no interpreter header was read")

    def test_musl_loader_resolves_all_but_the_interpreters_symbols(self):
        # musl's loader in list mode maps the module, relocates it without
        # running it, and names each symbol it cannot resolve: with no
        # interpreter loaded, those are the interpreter's and nothing else.
        if not os.path.exists(MUSL_LOADER):
            self.skipTest("musl's loader %s is not installed (Debian package musl)" % MUSL_LOADER)
        # The libraries go to standard output, the symbols to standard error.
        proc = subprocess.run([MUSL_LOADER, "--list", self.path], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=60)
        libraries = [line.split()[0] for line in proc.stdout.splitlines() if "=>" in line]
        self.assertEqual(libraries, ["libc.so"], proc.stdout)
        self.assertIn("libc.so => " + MUSL_LOADER, proc.stdout)
        missing = []
        for line in proc.stderr.splitlines():
            match = re.match(r"Error relocating [^:]+: ([^:]+): symbol not found$", line)
            self.assertIsNotNone(match, "unexpected loader message: %s" % line)
            missing.append(match.group(1))
        self.assertIn("PyModuleDef_Init", missing)
        self.assertEqual([name for name in missing if not interpreter_symbol(name)], [])

if __name__ == "__main__":
    unittest.main()
