"""The benchmark's import row (bench/run.py --mode import) in its quick mode: both scenarios, the
compiled module against the .pyc and against the minimal extension, and the targets line; and the
children's check that the first-extension scenario really loads no extension file before the
measured import. Nothing here looks at a timing."""

import importlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.python import support

RUN = os.path.join(support.PROJECT_ROOT, "bench", "run.py")
SCENARIOS = ["warm", "first"]
AGAINST = [".pyc", "minimal"]


def load_importing():
    """The benchmark's import measurements, bench/routeinfo_bench/importing.py."""
    bench = os.path.join(support.PROJECT_ROOT, "bench")
    if bench not in sys.path:
        sys.path.insert(0, bench)
    return importlib.import_module("routeinfo_bench.importing")


class ImportRun(support.CompiledTestCase):
    """Runs the import table in its quick mode against this run's module."""

    def run_import(self):
        """The output, its rows {(scenario, against): cells} and the comparisons expected."""
        proc = subprocess.run([sys.executable, RUN, "--mode", "import", "--quick", "--package-dir",
                               support.package_dir()], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=170)
        self.assertEqual(proc.returncode, 0, proc.stdout[-3000:] + proc.stderr[-3000:])
        out = proc.stdout
        self.assertIn("module: %s\n" % self.module.__file__, out)
        rows = {tuple(cells[:2]): cells[2:] for cells in
                ([c.strip() for c in line.strip("|").split("|")] for line in out.splitlines()
                 if line.startswith("| ") and not line.startswith("| scenario"))}
        # Every build of the project makes the minimal extension, so both comparisons are there; a
        # build of the module alone has the first, and a line saying why.
        against = AGAINST
        if not os.path.isfile(load_importing().default_minimal_extension() or ""):
            self.assertIn("import: minimal extension: skipped: ", out)
            against = AGAINST[:1]
        # The warm scenario imports a standard-library extension file first; an interpreter that
        # has each of them built into its executable (Debian's) runs the first alone, and says so.
        scenarios = SCENARIOS
        if load_importing().warm_extension() is None:
            self.assertIn("import: no standard-library extension file to import first; one scenario only\n", out)
            scenarios = SCENARIOS[1:]
            with self.subTest(part="warm scenario"):
                self.skipTest("none of %s is an extension file of this interpreter (each is built in): the "
                              "warm import scenario runs under an interpreter that loads one from a file (3.7's)"
                              % ", ".join(load_importing().WARM_EXTENSIONS))
        self.assertEqual(sorted(rows), sorted((s, a) for s in scenarios for a in against))
        return out, rows, against

    def verdicts(self, out):
        targets = " ".join(out[out.index("Import targets "):].split("\n\n")[0].split())
        return re.findall(r"(time \(median pair\)|instructions) [0-9.]+ \(at most [0-9.]+\): ([^;]+)", targets)

    def assert_same_module_figure(self, rows, against, column):
        for scenario in {s for s, _ in rows}:
            # The module's figures are the same imports, whichever they are compared with.
            self.assertEqual(len({rows[(scenario, other)][column] for other in against}), 1)


class BenchImportTest(ImportRun):

    def test_import_table_and_targets(self):
        out, rows, against = self.run_import()
        for label, cells in rows.items():
            # module µs, other µs, time ratio of the bests, median paired ratio
            for cell in cells[:4]:
                self.assertGreater(float(cell), 0, label)
        self.assert_same_module_figure(rows, against, 0)
        verdicts = self.verdicts(out)
        # A quick run's figures mean nothing: no verdict.
        self.assertEqual(verdicts[0], ("time (median pair)", "n/a (quick)"))
        if shutil.which("valgrind") is None:
            self.assertIn("import: instructions skipped: valgrind not found", out)
            self.assertEqual(len(verdicts), 1)

    def test_first_extension_children_refuse_an_extension_loaded_before(self):
        # An import before the measured statement that loads an extension file (functools does:
        # it loads _heapq on its way) would rob the first-extension scenario of its meaning.
        run = load_importing()
        spoiler = run.warm_extension()
        if spoiler is None:
            self.skipTest("this interpreter has no standard-library extension file to load first")
        work = tempfile.mkdtemp(prefix="routeinfo-test-import-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        trees = run.import_trees({run.MODULE: self.module.__file__, run.PYTHON: None}, work, lambda text: None)
        for template in (run.IMPORT_CHILD, run.IMPORT_CALLGRIND_CHILD):
            for name in (run.MODULE, run.PYTHON):
                code = run.import_child_code(template, trees, name, None)
                spoilt = code.replace("import tavro_gcp.res\n", "import tavro_gcp.res\nimport %s\n" % spoiler, 1)
                self.assertNotEqual(spoilt, code)
                with self.subTest(template=template.splitlines()[0], contender=name):
                    results = [subprocess.run([sys.executable, "-I", "-S", "-c", text], stdin=subprocess.DEVNULL,
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                              universal_newlines=True) for text in (code, spoilt)]
                    self.assertEqual(results[0].returncode, 0, results[0].stderr)
                    self.assertNotEqual(results[1].returncode, 0)
                    self.assertIn("extension files loaded before the measured import: [%r]" % spoiler,
                                  results[1].stderr)


@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed (Debian package valgrind)")
class BenchImportCallgrindTest(ImportRun):

    def test_import_instructions_and_their_target(self):
        out, rows, against = self.run_import()
        for label, cells in rows.items():
            # module Ir, other Ir, Ir ratio
            for cell in cells[4:]:
                self.assertGreater(float(cell), 0, label)
        self.assert_same_module_figure(rows, against, 4)
        self.assertEqual(self.verdicts(out), [("time (median pair)", "n/a (quick)"), ("instructions", "n/a (quick)")])


if __name__ == "__main__":
    unittest.main()
