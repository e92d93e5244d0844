"""The module built against musl: what its file needs from the dynamic linker (test_build checks
this build's file the same way), and, under a musl-linked interpreter, that the module loaded
there is the musl build's.

Under a glibc interpreter the musl build (-DROUTEINFO_MUSL=ON) is made here in
a build folder of its own. It cannot be imported into that interpreter; its
file is checked instead: at most musl's C library needed, only the
interpreter's symbols and memcmp undefined, and no glibc or C++ runtime
header, symbol or version in it.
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
# The musl build's file: this interpreter's name for it, with the musl triplet from 3.13 (what a
# musl-built CPython of this version looks for).
MODULE_FILE = support.backend("interpreter").musl_module_file()
DEPFILE = os.path.join("CMakeFiles", "routeinfo_musl.dir", "tavro_gcp", "res", "RouteInfo.cpp.o.d")


def run(args, cwd, timeout=240):
    proc = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=timeout)
    if proc.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(args), proc.returncode, proc.stdout))
    return proc.stdout


def mapped_files():
    """The files mapped into this process."""
    with open("/proc/self/maps") as maps:
        # The path is the sixth field and may hold spaces; pseudo-mappings ([heap], ...) are no files.
        fields = (line.rstrip("\n").split(None, 5) for line in maps)
        return {os.path.realpath(f[5]) for f in fields if len(f) == 6 and f[5].startswith("/")}


def under_musl():
    """Whether this interpreter runs on musl's C library (and not on glibc's)."""
    names = {os.path.basename(path) for path in mapped_files()}
    return "libc.so.6" not in names and any("musl" in path for path in mapped_files())


class MuslBuildTest(elf_support.ModuleFileChecks, support.CompiledTestCase):
    c_library = MUSL_NEEDED

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if under_musl():
            raise unittest.SkipTest("runs under the musl interpreter: MuslInterpreterTest checks the loaded module")
        if not elf_support.musl_available():
            raise unittest.SkipTest("musl-dev is not installed (Debian package musl-dev): "
                                    "the musl build is not checked")
        if elf_support.multiarch_headers():
            raise unittest.SkipTest(elf_support.MULTIARCH_REASON)
        cls.tmp = tempfile.TemporaryDirectory(prefix="routeinfo-musl-")
        cls.build = os.path.join(cls.tmp.name, "build")
        cmake = support.cmake_command()
        run([cmake, "-S", support.PROJECT_ROOT, "-B", cls.build, "-G", "Unix Makefiles",
             "-DPYTHON=" + sys.executable, "-DROUTEINFO_MUSL=ON", "-DROUTEINFO_WARNINGS_AS_ERRORS=ON",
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

class MuslInterpreterTest(support.CompiledTestCase):
    """Under the musl interpreter: the module loaded is the musl build's, from a folder that holds
    nothing of the glibc build."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not under_musl():
            raise unittest.SkipTest("not a musl-linked interpreter")
        cls.path = os.path.realpath(cls.module.__file__)

    def test_process_runs_on_musl_alone(self):
        mapped = mapped_files()
        self.assertIn(self.path, mapped)
        self.assertEqual([p for p in mapped if os.path.basename(p).startswith(("libc.so.6", "libstdc++"))], [])

    def test_module_is_the_musl_build(self):
        self.assertEqual(needed_libraries(self.path), MUSL_NEEDED)
        self.assertNotIn("GLIBC", elf_support.tool("readelf", "--version-info", "--dyn-syms", self.path))

    def test_no_folder_of_the_project_or_its_glibc_build_on_the_path(self):
        # The suites run from a folder with the musl package and a copy of the tests package.
        root = os.path.realpath(support.PROJECT_ROOT)
        self.assertTrue(self.path.startswith(root + os.sep), self.path)
        self.assertFalse(os.path.exists(os.path.join(root, "CMakeLists.txt")), root)
        for entry in sys.path:
            self.assertFalse(os.path.exists(os.path.join(entry or ".", "CMakeLists.txt")), entry)
        glibc_modules = [p for p in mapped_files() if p.endswith(support.EXT_SUFFIX) and p != self.path
                         and "RouteInfo" in p]
        self.assertEqual(glibc_modules, [])

    def test_a_module_named_for_glibc_is_not_found(self):
        # The musl interpreter looks for its own suffix only: a package tree whose module carries
        # the glibc suffix imports the Python class.
        suffix = support.EXT_SUFFIX
        if sys.version_info < (3, 13):
            self.skipTest("a musl CPython before 3.13 names glibc's triplet (%s)" % suffix)
        self.assertTrue(suffix.endswith("-linux-musl.so"), suffix)
        self.assertTrue(self.path.endswith(suffix), self.path)
        with tempfile.TemporaryDirectory(prefix="routeinfo-musl-suffix-") as tree:
            res = os.path.join(tree, "tavro_gcp", "res")
            os.makedirs(res)
            source = os.path.dirname(self.path)
            for name in ("__init__.py", "RouteInfo.py"):
                with open(os.path.join(source, name), "rb") as f, open(os.path.join(res, name), "wb") as out:
                    out.write(f.read())
            open(os.path.join(tree, "tavro_gcp", "__init__.py"), "w").close()
            glibc_name = "RouteInfo" + suffix.replace("-linux-musl.", "-linux-gnu.")
            with open(self.path, "rb") as f, open(os.path.join(res, glibc_name), "wb") as out:
                out.write(f.read())
            code = ("import importlib.machinery as m, tavro_gcp.res.RouteInfo as r; "
                    "print(type(r.__loader__).__name__, r.__file__.rsplit('/', 1)[1])")
            output = run([sys.executable, "-I", "-c", "import sys; sys.path.insert(0, %r); %s" % (tree, code)],
                         cwd=tree)
            self.assertEqual(output.split(), ["SourceFileLoader", "RouteInfo.py"])


if __name__ == "__main__":
    unittest.main()
