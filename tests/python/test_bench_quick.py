"""The benchmark (bench/run.py) in its quick mode: it runs every case against the compiled module
and prints its tables, within 100 columns unless the floor columns are asked for, with "n/a
(quick)" where a verdict would be. Nothing here looks at a figure's size."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.python import support
from tests.python.support import build_dir

RUN = os.path.join(support.PROJECT_ROOT, "bench", "run.py")
peer_build = support.load_file("routeinfo_bench_peer_build",
                               os.path.join(support.PROJECT_ROOT, "bench", "peer", "build.py"))

CALL_ROWS = ["add", "get", "new", "kw, class", "kw", "fail", "add, subclass", "add, deque"]
TARGET_ROWS = CALL_ROWS[:4]
# The calls without a failure or another target than a list.
PLAIN_ROWS = CALL_ROWS[:5]
QUICK = "n/a (quick)"
WIDTH = 100


def table_rows(text, header_start):
    """The header and the rows, as lists of cells, of the Markdown table after the line that starts
    so; and the table's lines."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(header_start))
    rows, table = [], []
    header = None
    for line in lines[start + 1:]:
        if not line.startswith("|"):
            if header is not None:
                break
            continue
        table.append(line)
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if header is None:
            header = cells
        elif not set(cells[0]) <= {"-"}:
            rows.append(cells)
    return header, rows, table


def by_call(rows):
    return {cells[0]: cells[1:] for cells in rows}


class BenchRun(support.CompiledTestCase):
    """Runs the benchmark in its quick mode against this run's module."""

    def run_bench(self, *extra):
        proc = subprocess.run(
            [sys.executable, RUN, "--quick", "--package-dir", support.package_dir(),
             "--build-dir", os.path.join(build_dir(), "bench")] + list(extra),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            universal_newlines=True, timeout=170)
        self.assertEqual(proc.returncode, 0, proc.stdout[-3000:] + proc.stderr[-3000:])
        # The benchmark measured this very extension file (a version's run names it after its
        # interpreter).
        self.assertRegex(proc.stdout, re.compile(r"^(module: |versions: .*, module )%s$"
                                                 % re.escape(self.module.__file__), re.M))
        return proc.stdout

    def assert_narrow(self, table):
        for line in table:
            self.assertLessEqual(len(line), WIDTH, line)


class BenchQuickTest(BenchRun):

    def test_time_table_has_every_call_and_every_contender(self):
        out = self.run_bench("--mode", "time")
        peer = peer_build.find_pybind11_include() is not None
        header, rows, table = table_rows(out, "Time, ns per call")
        self.assertEqual(header[:3], ["call", "module", "pure"])
        self.assertEqual("pybind11" in header, peer, header)
        self.assertFalse([column for column in header if "floor" in column], header)
        self.assert_narrow(table)
        self.assertEqual([cells[0] for cells in rows], CALL_ROWS)
        for cells in rows:
            self.assertEqual(len(cells), len(header), cells)
            for column, cell in zip(header[1:], cells[1:]):
                # Every contender applies to every call: no empty time. With the quick mode's tiny
                # N a loaded machine can measure a net time of 0 or less, whose ratios stay empty.
                if "÷" not in column or cell:
                    float(cell)
        self.assertRegex(out, r"floor `l\.append\(r\)`: [-0-9.]+ ns per call; empty loop: [-0-9.]+ ns")
        # The legend says what each short name stands for.
        self.assertIn("kw, class: RouteInfo.add_gke_export_routes(self=o, route=r)\n", out)
        if not peer:
            self.assertIn("pybind11 peer: skipped: pybind11 headers not found", out)
            # The run reports the peer's column skipped, and the rest as run.
            with self.subTest(part="pybind11 peer"):
                self.skipTest("pybind11 is not installed (Debian package pybind11-dev): "
                              "the pybind11 peer's times are not checked")

    def test_without_pybind11_headers_the_peer_is_skipped_and_floor_adds_its_columns(self):
        out = self.run_bench("--mode", "time", "--floor",
                             "--pybind11-include", os.path.join(build_dir(), "no-such-folder"))
        self.assertIn("pybind11 peer: skipped: pybind11 headers not found", out)
        header, rows, _ = table_rows(out, "Time, ns per call")
        self.assertNotIn("pybind11", header)
        self.assertEqual(header[-2:], ["mod ÷ floor", "pure ÷ floor"])
        self.assertEqual([cells[0] for cells in rows], CALL_ROWS)


@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed (Debian package valgrind)")
class BenchCallgrindTest(BenchRun):

    def test_callgrind_table_counts_instructions_in_the_module(self):
        out = self.run_bench("--mode", "callgrind", "--breakdown")
        header, rows, table = table_rows(out, "Instructions per call")
        self.assert_narrow(table)
        rows = by_call(rows)
        self.assertEqual(list(rows), CALL_ROWS)
        own = header.index("mod own") - 1
        for label, cells in rows.items():
            # Every call of the module runs some of the module's own code, and the figure comes
            # from the module's file alone, so it is far below the whole call's.
            self.assertGreater(float(cells[own]), 0, label)
            self.assertLess(float(cells[own]), float(cells[0]), label)
        # 3.7's targets hold the module's own instructions too, for four calls; another version's
        # table holds the ratio of every call, and a target ("at most") for the plain calls, and from
        # 3.11 for the appends to a list subclass and a deque too; a free-threaded build's, for the
        # plain calls alone (add, get, new and the two keyword calls).
        _, targets, _ = table_rows(out, "Targets (callgrind")
        on_37 = sys.version_info[:2] == (3, 7)
        with_targets = TARGET_ROWS if on_37 else PLAIN_ROWS + (CALL_ROWS[6:] if sys.version_info >= (3, 11) else [])
        if support.FREE_THREADED:
            with_targets = PLAIN_ROWS
        self.assertEqual([cells[0] for cells in targets], TARGET_ROWS if on_37 else CALL_ROWS)
        self.assertEqual([cells[0] for cells in targets if cells[-2]], with_targets)
        # A quick run's figures mean nothing: no verdict where there is a target, none at all elsewhere.
        for cells in targets:
            self.assertEqual(cells[-1], QUICK if cells[-2] else "", cells)
        # The breakdown names the module's entry routines: from 3.8 the host calls them through
        # the vectorcall function that the method's entry is made of.
        entry = r"\S.* function_vectorcall<&\(add_entry\(" if support.HOST.vectorcall else r"add_entry\("
        self.assertRegex(out, re.compile(r"^ +[0-9.]+  " + entry, re.M))

    def test_versions_table_has_a_row_per_call_for_each_launcher(self):
        # A launcher of this interpreter, of the shape the build writes, in a folder of its own.
        folder = tempfile.mkdtemp(prefix="routeinfo-test-launchers-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        version = "%d.%d" % sys.version_info[:2]
        launcher = os.path.join(folder, "python" + version)
        with open(launcher, "w") as handle:
            handle.write("#!/bin/sh\nPYTHONPATH='%s'\nexport PYTHONPATH\nexec '%s' \"$@\"\n"
                         % (support.package_dir(), sys.executable))
        os.chmod(launcher, 0o755)
        # A version named but without a launcher is said so and left out.
        out = self.run_bench("--mode", "versions", "--launcher-dir", folder, "--versions", version + ",3.99")
        self.assertIn("versions: 3.99: no launcher build/python3.99 in %s\n" % folder, out)
        header, rows, table = table_rows(out, "Instructions per call on each version")
        self.assert_narrow(table)
        self.assertEqual(header[:6], ["version", "call", "module", "pure", "mod ÷ pure", "mod own"])
        self.assertEqual([cells[1] for cells in rows], CALL_ROWS)
        for cells in rows:
            self.assertEqual(cells[0].rsplit(".", 1)[0], version)
            self.assertGreater(float(cells[2]), float(cells[5]), cells)
            self.assertAlmostEqual(float(cells[4]), float(cells[2]) / float(cells[3]), delta=0.01)
            # Where there is a target, a quick run gives no verdict.
            self.assertEqual(cells[7], QUICK if cells[6] else "", cells)


if __name__ == "__main__":
    unittest.main()
