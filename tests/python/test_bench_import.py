"""The benchmark's import row (bench/run.py --mode import) in its quick mode: both scenarios, the
compiled module against the .pyc, and the targets line. Nothing here looks at a timing."""

import os
import re
import shutil
import subprocess
import sys
import unittest

from tests.python import support

RUN = os.path.join(support.PROJECT_ROOT, "bench", "run.py")
SCENARIOS = ["another extension imported first", "the process's first extension"]


class BenchImportTest(support.CompiledTestCase):

    def test_import_table_and_targets(self):
        proc = subprocess.run([sys.executable, RUN, "--mode", "import", "--quick", "--package-dir",
                               support.package_dir()], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=170)
        self.assertEqual(proc.returncode, 0, proc.stdout[-3000:] + proc.stderr[-3000:])
        out = proc.stdout
        self.assertIn("module: %s\n" % self.module.__file__, out)
        rows = {cells[0]: cells[1:] for cells in
                ([c.strip() for c in line.strip("|").split("|")] for line in out.splitlines()
                 if line.startswith("| ") and not line.startswith("| import of"))}
        self.assertEqual(sorted(rows), sorted(SCENARIOS))
        counted = shutil.which("valgrind") is not None
        for label, cells in rows.items():
            # module µs, .pyc µs, ratio, module Ir, .pyc Ir, ratio
            for cell in cells[:3] + (cells[3:] if counted else []):
                self.assertGreater(float(cell), 0, label)
        verdicts = re.findall(r"(time|instructions) [0-9.]+ \(at most [0-9.]+\): (met|MISSED)",
                              re.search(r"^Import targets .*$", out, re.M).group(0))
        self.assertEqual([what for what, _ in verdicts], ["time", "instructions"] if counted else ["time"])


if __name__ == "__main__":
    unittest.main()
