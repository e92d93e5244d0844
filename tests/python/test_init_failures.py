"""Failures of the module's execution: a single failing allocation at every point of the first
import, each tried in a process of its own, and the traceback entries that such failures leave."""

import json
import unittest

from tests.python import support
from tests.python.test_traceback import (DEF_LINES, FULL_NAME_PREFIX, INIT_NAME, SITE_FUNCTIONS, build_source_lines,
                                         enclosing_function, split_build_name)

# The child walks n = 0, 1, 2, ...: for each n it forks, and the forked process makes allocation
# number n of the import fail (and only that one), then reports what happened as one JSON record.
# The walk ends at the first import that succeeds while the failing allocation is still ahead:
# the import no longer reaches it.
WALK = r'''
import importlib, json, sys, traceback, types
import _testcapi
import tavro_gcp.res
from tests.python.fork_support import forked

NAME = "tavro_gcp.res.RouteInfo"
SOURCE_PATH = "tavro_gcp/res/RouteInfo.py"
SWITCH_ON = %(switch_on)r
EXT_SUFFIX = %(ext_suffix)r
LIMIT = %(limit)d

if SWITCH_ON:
    runtime = types.ModuleType("_tavro_runtime")
    runtime.cline_in_traceback = True
    sys.modules["_tavro_runtime"] = runtime

# A binding failure of the method defined at each line (1 has no method; __init__ stands in).
BINDING_FAILURES = {
    1: lambda m: m.RouteInfo(1),
    3: lambda m: m.RouteInfo(1),
    6: lambda m: m.RouteInfo().get_gke_export_routes(1),
    9: lambda m: m.RouteInfo().add_gke_export_routes(),
}


def module_entries(exc):
    found = []
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == SOURCE_PATH:
            found.append([code.co_name, tb.tb_lineno, code.co_firstlineno])
        tb = tb.tb_next
    return found


def attempt(n):
    error = None
    still_ahead = False
    _testcapi.set_nomemory(n, n + 1)
    try:
        import tavro_gcp.res.RouteInfo
    except BaseException as exc:
        error = exc
    # Did the import reach the failing allocation? If not, these allocations meet it.
    try:
        for _ in range(32):
            bytearray(64)
    except MemoryError:
        still_ahead = True
    _testcapi.remove_mem_hooks()

    record = {"n": n, "still_ahead": still_ahead, "error": None, "entries": []}
    if error is not None:
        record["error"] = [type(error).__name__, str(error)]
        record["entries"] = module_entries(error)
        left = sys.modules.get(NAME)
        record["executed"] = left is not None and hasattr(left, "RouteInfo")
        runtime = sys.modules.get("_tavro_runtime")
        record["switch"] = repr(getattr(runtime, "cline_in_traceback", "<absent>"))
        try:
            module = importlib.import_module(NAME)
            obj = module.RouteInfo()
            route = object()
            works = (obj.add_gke_export_routes(route) is None
                     and obj.get_gke_export_routes() is obj.gke_export_routes
                     and obj.gke_export_routes == [route]
                     and module.__file__.endswith(EXT_SUFFIX))
            record["retry"] = "works" if works else "wrong results"
        except BaseException as exc:
            record["retry"] = "".join(traceback.format_exception(type(exc), exc, exc.__traceback__))
            return record
        lines = set(entry[1] for entry in record["entries"])
        for line in sorted(lines & set(BINDING_FAILURES)):
            try:
                BINDING_FAILURES[line](module)
                record.setdefault("binding", {})[str(line)] = None
            except TypeError as exc:
                record.setdefault("binding", {})[str(line)] = module_entries(exc)
    return record


records = []
for n in range(LIMIT):
    record = forked(lambda: attempt(n), lambda text: {"n": n, "crash": text},
                    lambda status: {"n": n, "crash": "status %%d" %% status})
    records.append(record)
    if "crash" in record or (record["error"] is None and record["still_ahead"]):
        break
print(json.dumps(records))
'''

WALK_LIMIT = 20000


def run_walk(switch_on):
    code = WALK % {"switch_on": switch_on, "limit": WALK_LIMIT, "ext_suffix": support.EXT_SUFFIX}
    status, out, err = support.run_child(code, env={"PYTHONHASHSEED": "0"}, timeout=80)
    if status != 0:
        raise AssertionError("the walk failed (%d):\n%s" % (status, err))
    return json.loads(out)


def failures(records):
    return [r for r in records if r.get("error") is not None]


def compress(values):
    result = []
    for value in values:
        if not result or result[-1] != value:
            result.append(value)
    return result


BINDING_METHODS = {1: "__init__", 3: "__init__", 6: "get_gke_export_routes", 9: "add_gke_export_routes"}


class ExecutionFailureTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.walks = {False: run_walk(False), True: run_walk(True)}

    def check_walk(self, records):
        self.assertFalse([r for r in records if "crash" in r], "a child crashed")
        last = records[-1]
        self.assertTrue(last["error"] is None and last["still_ahead"],
                        "the walk did not end in %d steps" % WALK_LIMIT)
        for record in failures(records):
            error = record["error"]
            # The host's import lock reports its own allocation failure as a RuntimeError.
            ok = error[0] == "MemoryError" or (error == ["RuntimeError", "can't allocate lock"]
                                               and not record["entries"])
            self.assertTrue(ok, record)

    def phases(self, records):
        """'early', 'entry' or 'late' for each failure, in the walk's order: early failures come
        before the module's names exist, late ones after execution succeeded."""
        result = []
        for record in failures(records):
            if record["entries"]:
                result.append("entry")
            elif record["executed"]:
                result.append("late")
            else:
                result.append("early")
        return result

    def test_walk_ends_and_every_failure_is_an_allocation_failure(self):
        for switch_on, records in self.walks.items():
            with self.subTest(switch_on=switch_on):
                self.check_walk(records)

    def test_entries_begin_once_the_names_exist(self):
        for switch_on, records in self.walks.items():
            with self.subTest(switch_on=switch_on):
                phases = self.phases(records)
                self.assertIn(compress(phases), (["early", "entry"], ["early", "entry", "late"]), phases)
                self.assertGreater(phases.count("early"), 5)
                lines = []
                for record in failures(records):
                    if record["entries"]:
                        self.assertEqual(len(record["entries"]), 1, record)
                        name, line, first_line = record["entries"][0]
                        self.assertEqual(line, first_line)
                        lines.append(line)
                        if not switch_on:
                            self.assertEqual(name, INIT_NAME)
                            self.assertEqual(record["switch"], "False")
                # The module table, constants and namespace (1), the three function objects
                # (3, 6, 9), then the class and the globals (1).
                self.assertEqual(compress(lines), [1, 3, 6, 9, 1], lines)

    def test_next_import_after_a_failure_succeeds(self):
        for switch_on, records in self.walks.items():
            with self.subTest(switch_on=switch_on):
                for record in failures(records):
                    self.assertEqual(record["retry"], "works", record)

    def test_line_alone_is_the_key_while_the_switch_is_off(self):
        # A failed execution at line 3, 6 or 9 caches its code object under that line; the
        # binding failures of the method defined there reuse it, name and all.
        seen = set()
        for record in failures(self.walks[False]):
            for line_text, entries in record.get("binding", {}).items():
                line = int(line_text)
                seen.add(line)
                with self.subTest(n=record["n"], line=line):
                    self.assertIsNotNone(entries, "the binding call did not fail")
                    self.assertEqual(len(entries), 1, entries)
                    name, entry_line, _ = entries[0]
                    self.assertEqual(entry_line, DEF_LINES[BINDING_METHODS[line]])
                    if line == 1:
                        # No method is defined at line 1: __init__ keeps its own name.
                        self.assertEqual(name, FULL_NAME_PREFIX + "__init__")
                    else:
                        self.assertEqual(name, INIT_NAME)
        self.assertEqual(seen, {1, 3, 6, 9})

    def test_build_lines_keep_each_site_its_own_name(self):
        seen = set()
        source_line_of = {}
        for record in failures(self.walks[True]):
            if not record["entries"]:
                continue
            name, line, _ = record["entries"][0]
            parts = split_build_name(name)
            self.assertIsNotNone(parts, name)
            self.assertEqual(parts[0], INIT_NAME)
            build_line = parts[1]
            self.assertIn("__LINE__", build_source_lines()[build_line])
            self.assertEqual(enclosing_function(build_line), "run_execution")
            # A build line belongs to one failure site, and so to one source line.
            self.assertEqual(source_line_of.setdefault(build_line, line), line)
            for line_text, entries in record.get("binding", {}).items():
                seen.add(int(line_text))
                method = BINDING_METHODS[int(line_text)]
                with self.subTest(n=record["n"], line=line_text):
                    self.assertIsNotNone(entries, "the binding call did not fail")
                    self.assertEqual(len(entries), 1, entries)
                    method_name, entry_line, _ = entries[0]
                    self.assertEqual(entry_line, DEF_LINES[method])
                    method_parts = split_build_name(method_name)
                    self.assertIsNotNone(method_parts, method_name)
                    self.assertEqual(method_parts[0], FULL_NAME_PREFIX + method)
                    self.assertNotEqual(method_parts[1], build_line)
                    self.assertEqual(enclosing_function(method_parts[1]), SITE_FUNCTIONS[method, "binding"])
        self.assertEqual(seen, {1, 3, 6, 9})
        self.assertEqual(set(source_line_of.values()), {1, 3, 6, 9})


if __name__ == "__main__":
    unittest.main()
