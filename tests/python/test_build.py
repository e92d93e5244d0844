"""The built module file: what it needs from the dynamic linker and what it exports, and that the
package tree holds this build folder's module (its name, suffix and place are what the import
system needs to find it at all); what the configure step and .ci/run say of the test
interpreters' archives; the skip report after a CTest run; and the demo, which refuses to pass
without the compiled module."""

import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.python import elf_support, support


class BuiltModuleTest(elf_support.ModuleFileChecks, support.CompiledTestCase):
    c_library = elf_support.GLIBC_NEEDED | elf_support.MUSL_NEEDED

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.path = cls.module.__file__

    def test_imported_module_is_this_build_folders(self):
        # Build folders that share a package tree each place their own module there at every
        # build and before their tests: the one imported is the one this folder linked.
        built = os.path.join(support.build_dir(), "module", "RouteInfo" + support.EXT_SUFFIX)
        self.assertTrue(os.path.isfile(built), "no module linked at %s" % built)
        self.assertTrue(filecmp.cmp(built, self.path, shallow=False),
                        "%s is not the module of %s" % (self.path, support.build_dir()))


# What the configure step makes of the test interpreters' archive options: one given that is not
# there, or not an archive the build knows, stops it naming the path; none given is a skip.
CONFIGURE_CASES = [
    # (case, options, the configure succeeds, text its output holds)
    ("an archive path that does not exist",
     {"ROUTEINFO_CPYTHON_SOURCE": "{tmp}/no such folder/python3.13_3.13.15.orig.tar.xz"}, False,
     "ROUTEINFO_CPYTHON_SOURCE={tmp}/no such folder/python3.13_3.13.15.orig.tar.xz: no such file"),
    ("a file that is not the archive",
     {"ROUTEINFO_ZLIB_SOURCE": "{tmp}/zlib_1.3.dfsg+really1.3.1.orig.tar.gz"}, False,
     "ROUTEINFO_ZLIB_SOURCE={tmp}/zlib_1.3.dfsg+really1.3.1.orig.tar.gz: not an archive the test interpreters "
     "are built from"),
    ("a folder in place of the archive",
     {"ROUTEINFO_LIBFFI_SOURCE": "{tmp}"}, False,
     "ROUTEINFO_LIBFFI_SOURCE={tmp}: no such file"),
    ("no archive given",
     {}, True,
     "Test interpreters: not built (not given: ROUTEINFO_CPYTHON_SOURCE, ROUTEINFO_ZLIB_SOURCE, "
     "ROUTEINFO_LIBFFI_SOURCE)"),
]


class ConfigureTest(unittest.TestCase):

    def test_documented_archives_are_the_known_ones(self):
        def read(rel):
            with open(os.path.join(support.PROJECT_ROOT, rel), encoding="utf-8") as f:
                return f.read()
        known = re.findall(r"^set\(_ri_known_[A-Z]+ (\S+) ([0-9a-f]{64})\)$", read("cmake/interpreters.cmake"), re.M)
        documented = re.findall(r"^\| `([^`]+)` \|.*\| `([0-9a-f]{64})` \|$", read("docs/interpreters.md"), re.M)
        self.assertEqual(len(known), 3)
        self.assertEqual(sorted(documented), sorted(known))

    def test_archive_options(self):
        tmp = tempfile.mkdtemp(prefix="routeinfo-configure-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        with open(os.path.join(tmp, "zlib_1.3.dfsg+really1.3.1.orig.tar.gz"), "wb") as f:
            f.write(b"not an archive\n")
        for case, options, succeeds, text in CONFIGURE_CASES:
            with self.subTest(case=case):
                build = tempfile.mkdtemp(prefix="build-", dir=tmp)
                args = [support.cmake_command(), "-S", support.PROJECT_ROOT, "-B", build,
                        "-DPYTHON=%s" % sys.executable, "-DROUTEINFO_PACKAGE_DIR=%s" % build]
                args += ["-D%s=%s" % (name, value.format(tmp=tmp)) for name, value in options.items()]
                proc = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, universal_newlines=True, timeout=120)
                # CMake folds long messages at spaces.
                out = " ".join(proc.stdout.split())
                self.assertEqual(proc.returncode == 0, succeeds, proc.stdout[-3000:])
                self.assertIn(" ".join(text.format(tmp=tmp).split()), out)

    def test_ci_run_stops_without_the_archives(self):
        # .ci/run from a project folder with no ../shared/sources beside it: it stops before it
        # installs or builds anything, naming the folder.
        tmp = tempfile.mkdtemp(prefix="routeinfo-ci-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        os.makedirs(os.path.join(tmp, "project", ".ci"))
        script = os.path.join(tmp, "project", ".ci", "run")
        shutil.copy(os.path.join(support.PROJECT_ROOT, ".ci", "run"), script)
        # Should the check ever come after the installing, nothing is installed all the same.
        fake = os.path.join(tmp, "bin")
        os.mkdir(fake)
        with open(os.path.join(fake, "apt-get"), "w") as f:
            f.write("#!/bin/sh\necho 'apt-get was run' >&2\nexit 3\n")
        os.chmod(os.path.join(fake, "apt-get"), 0o755)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ.get("PATH", ""))
        proc = subprocess.run(["bash", script], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=60, env=env)
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn("source archives are not in %s" % os.path.join(os.path.realpath(tmp), "shared", "sources"),
                      proc.stderr)
        self.assertEqual(proc.stdout, "")
        self.assertFalse(os.path.exists(os.path.join(tmp, "project", "build")))


# The skip report after a CTest run, from the skip files the tests wrote: (skip files, report).
SKIP_REPORT = os.path.join(support.PROJECT_ROOT, "cmake", "skip_report.cmake")
ARCHIVES = "the test interpreters need their source archives: configure with -DX=<archive>"
SKIP_CASES = [
    ({"python.test_musl": "ran in part\nnot a musl-linked interpreter\n"},
     "Every test ran; 1 ran without checks that do not apply here.\n"),
    ({"python.test_stub.mypy": "mypy is not installed (Debian package mypy)\n",
      "build.format": "clang-format is not installed (Debian package clang-format; configure again)\n",
      "python.test_musl": "ran in part\nmusl-dev is not installed (Debian package musl-dev): not checked\n"
                          "not a musl-linked interpreter\n",
      "interpreters.debug.build": ARCHIVES + "\n",
      "python.test_musl_wheel": "no musl interpreter: " + ARCHIVES + "\n",
      "native": "no shared libpython next to /x/python3.7\n"},
     "5 tests did not run: 2 need a missing package, 2 need a configure option, 1 does not apply here; "
     "1 ran in part, without checks that need what is named below.\n"
     "Missing Debian packages (install them, then configure the build folder again):\n"
     "  clang-format: build.format\n"
     "  musl-dev: python.test_musl (in part)\n"
     "  mypy: python.test_stub.mypy\n"
     "Not configured:\n"
     "  interpreters.debug.build, python.test_musl_wheel: " + ARCHIVES + "\n"),
]


class SkipReportTest(unittest.TestCase):

    def test_report_counts_and_names_what_is_missing(self):
        for files, report in SKIP_CASES:
            with self.subTest(tests=sorted(files)):
                folder = tempfile.mkdtemp(prefix="routeinfo-skips-")
                self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
                for test, text in files.items():
                    with open(os.path.join(folder, test + ".txt"), "w", encoding="utf-8") as f:
                        f.write(text)
                proc = subprocess.run([support.cmake_command(), "-DSKIP_DIR=" + folder, "-P", SKIP_REPORT],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      universal_newlines=True, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, report)


# examples/demo.py under an interpreter that does not load the compiled module says why and fails;
# with the module it runs. Each case is a package folder put first on the path.
DEMO = os.path.join(support.PROJECT_ROOT, "examples", "demo.py")
DEMO_CASES = [
    # (case, file beside RouteInfo.py or None, the switch's value, exit status, text of the output)
    ("the pure class alone", None, None, 1, "holds no compiled module"),
    ("a module of another interpreter", "RouteInfo.cpython-99-x86_64-linux-gnu.so", None, 1,
     "holds RouteInfo.cpython-99-x86_64-linux-gnu.so, built for another interpreter"),
    ("this build's module", "this build's", None, 0, "compiled extension: True"),
    ("this build's module, the switch set", "this build's", "1", 1, "TAVRO_GCP_NO_EXTENSIONS is set"),
]


class DemoTest(support.CompiledTestCase):

    def test_demo_needs_the_compiled_module(self):
        tmp = tempfile.mkdtemp(prefix="routeinfo-demo-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        for case, extra, switch, status, text in DEMO_CASES:
            with self.subTest(case=case):
                root = tempfile.mkdtemp(dir=tmp)
                res = os.path.join(root, "tavro_gcp", "res")
                os.makedirs(res)
                for rel in support.backend("tree").package_files():
                    shutil.copy(os.path.join(support.PROJECT_ROOT, rel), os.path.join(root, rel))
                if extra == "this build's":
                    shutil.copy(self.module.__file__, res)
                elif extra:
                    open(os.path.join(res, extra), "wb").close()
                env = dict(os.environ, PYTHONPATH=root + os.pathsep + os.environ.get("PYTHONPATH", ""))
                env.pop(support.NO_EXTENSIONS, None)
                if switch is not None:
                    env[support.NO_EXTENSIONS] = switch
                proc = subprocess.run([sys.executable, DEMO], cwd=root, env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                                      timeout=60)
                self.assertEqual(proc.returncode, status, proc.stdout + proc.stderr)
                self.assertIn(text, proc.stderr if status else proc.stdout)
                if status:
                    self.assertIn(os.path.join(res, "RouteInfo.py"), proc.stderr)
                    self.assertEqual(proc.stdout, "")
                else:
                    self.assertIn(os.path.join(res, os.path.basename(self.module.__file__)), proc.stdout)


if __name__ == "__main__":
    unittest.main()
