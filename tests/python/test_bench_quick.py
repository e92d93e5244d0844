"""The benchmark (bench/run.py) in its quick mode: it runs every case against the compiled module
and prints its tables. Nothing here looks at a timing."""

import os
import re
import shutil
import subprocess
import sys
import unittest

from tests.python import support
from tests.python.support import build_dir

RUN = os.path.join(support.PROJECT_ROOT, "bench", "run.py")
peer_build = support.load_file("routeinfo_bench_peer_build",
                               os.path.join(support.PROJECT_ROOT, "bench", "peer", "build.py"))

CALL_ROWS = [
    "o.add_gke_export_routes(r)",
    "o.get_gke_export_routes()",
    "RouteInfo()",
    "RouteInfo.add_gke_export_routes(self=o, route=r)",
    "o.add_gke_export_routes(route=r)",
    "o.add_gke_export_routes() (TypeError caught)",
    "o.add_gke_export_routes(r), routes a list subclass",
    "o.add_gke_export_routes(r), routes a deque",
]


def table_rows(text, header_start):
    """{first cell: [other cells]} of the Markdown table after the line that starts so."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(header_start))
    rows = {}
    header = None
    for line in lines[start + 1:]:
        if not line.startswith("|"):
            if header is not None:
                break
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if header is None:
            header = cells
        elif not set(cells[0]) <= {"-"}:
            rows[cells[0]] = cells[1:]
    return header, rows


class BenchQuickTest(support.CompiledTestCase):

    def run_bench(self, *extra):
        proc = subprocess.run(
            [sys.executable, RUN, "--quick", "--package-dir", support.package_dir(),
             "--build-dir", os.path.join(build_dir(), "bench")] + list(extra),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True, timeout=170)
        self.assertEqual(proc.returncode, 0, proc.stdout[-3000:] + proc.stderr[-3000:])
        # The benchmark measured this very extension file.
        self.assertIn("module: %s\n" % self.module.__file__, proc.stdout)
        return proc.stdout

    def test_time_table_has_every_call_and_every_contender(self):
        out = self.run_bench("--mode", "time")
        peer = peer_build.find_pybind11_include() is not None
        header, rows = table_rows(out, "Time, ns per call")
        self.assertEqual(header[:3], ["call", "module ns", "pure Python ns"])
        self.assertEqual("pybind11 ns" in header, peer, header)
        self.assertEqual(sorted(rows), sorted(CALL_ROWS))
        for label, cells in rows.items():
            self.assertEqual(len(cells), len(header) - 1, label)
            for column, cell in zip(header[1:], cells):
                # Every contender applies to every call: no empty time. With the quick mode's tiny
                # N a loaded machine can measure a net time of 0 or less, whose ratios stay empty.
                if column.endswith(" ns") or cell:
                    float(cell)
        self.assertRegex(out, r"floor `l\.append\(r\)`: [-0-9.]+ ns per call; empty loop: [-0-9.]+ ns")
        if not peer:
            self.assertIn("pybind11 peer: skipped: pybind11 headers not found", out)
            # The run reports the peer's column skipped, and the rest as run.
            with self.subTest(part="pybind11 peer"):
                self.skipTest("pybind11 is not installed (Debian package pybind11-dev): "
                              "the pybind11 peer's times are not checked")

    def test_without_pybind11_headers_the_peer_is_skipped_with_a_line(self):
        out = self.run_bench("--mode", "time", "--pybind11-include", os.path.join(build_dir(), "no-such-folder"))
        self.assertIn("pybind11 peer: skipped: pybind11 headers not found", out)
        header, rows = table_rows(out, "Time, ns per call")
        self.assertNotIn("pybind11 ns", header)
        self.assertEqual(sorted(rows), sorted(CALL_ROWS))

    @unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed (Debian package valgrind)")
    def test_callgrind_table_counts_instructions_in_the_module(self):
        out = self.run_bench("--mode", "callgrind", "--breakdown")
        header, rows = table_rows(out, "Instructions per call")
        self.assertEqual(sorted(rows), sorted(CALL_ROWS))
        own = header.index("module's own Ir") - 1
        for label, cells in rows.items():
            # Every call of the module runs some of the module's own code, and the figure comes
            # from the module's file alone, so it is far below the whole call's.
            self.assertGreater(float(cells[own]), 0, label)
            self.assertLess(float(cells[own]), float(cells[0]), label)
        _, targets = table_rows(out, "Targets (callgrind)")
        self.assertEqual(sorted(targets), sorted(CALL_ROWS[:4]))
        for cells in targets.values():
            self.assertIn(cells[-1], ("met", "MISSED"))
        # The breakdown names the module's entry routines.
        self.assertRegex(out, re.compile(r"^ +[0-9.]+  add_entry\(", re.M))


if __name__ == "__main__":
    unittest.main()
