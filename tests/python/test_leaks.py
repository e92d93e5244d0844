"""Reference and memory leaks: every success and failure path of every method, repeated after a
warm-up, leaves the interpreter's count of allocated blocks and the reference counts of everything
the call touched where they were, and so does a debug interpreter's total of references; a million
calls leave the process's resident memory flat."""

import gc
import importlib
import itertools
import os
import sys
import unittest

from tests.python import child_processes, support
from tests.python.support import OPERATIONS, RAISER, Setup, on_targets, op_label, set_switch, settled

REPEAT = 2000
WARM_UP = 200
# From 3.8 to 3.10 the host gives a code object a cache of its own at its 1024th run (3.10: or
# loop turn), which the import's warm-up passes.
IMPORT_WARM_UP = max(WARM_UP, support.HOST.code_cache_runs + 1)
# The number of allocated blocks must come back exactly: no noise margin was needed, but where
# the host makes and drops its per-code caches as run counts pass its threshold (3.8-3.10).
BLOCK_MARGIN = support.HOST.block_noise
# A debug interpreter counts every reference it holds; a release one has no such count.
total_references = getattr(sys, "gettotalrefcount", None)


def under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        return "libclang_rt.asan" in maps.read()


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def runner(op):
    """A run of the operation that leaves the objects as it found them."""
    call = op.call
    if op.kind == "add":
        def run(s):
            call(s)
            s.target.pop()
    elif op.kind == "fail":
        error = op.error

        def run(s):
            try:
                call(s)
            except error:
                pass
            else:
                raise AssertionError("no %s" % error.__name__)
    else:
        run = call
    return run


def _blocks_after_imports(module, count):
    settled()
    # Read twice, so that the count includes the one integer object that holds it.
    blocks = sys.getallocatedblocks()
    blocks = sys.getallocatedblocks()
    for _ in itertools.repeat(None, count):
        del sys.modules[support.MODULE_NAME]
        assert importlib.import_module(support.MODULE_NAME) is module
    settled()
    return sys.getallocatedblocks() - blocks


def import_again(warm_up, repeat):
    """Run in a child interpreter, by name: the blocks that `repeat` imports after the module's
    removal from sys.modules leave, after `warm_up` of them."""
    module = support.load_compiled()
    if sys.getallocatedblocks() == 0:
        print("no block count")
    else:
        _blocks_after_imports(module, warm_up)
        print(_blocks_after_imports(module, repeat))


class LeakTest(support.CompiledTestCase):

    def setUp(self):
        support.keep_switch(self)

    def cases(self):
        """(label, switch value, operation) of every path."""
        for op in OPERATIONS:
            if op.kind == "add":
                for on_target in on_targets(op):
                    yield op_label(on_target), None, on_target
            elif op.kind != "fail":
                yield op.label, None, op
        for switch_name, value in support.SWITCH_VALUES.items():
            for op in OPERATIONS:
                if op.kind == "fail":
                    yield "%s, switch %s" % (op_label(op), switch_name), value, op

    def tracked(self, s):
        functions = [s.cls.__dict__[name] for name in ("__init__", "get_gke_export_routes", "add_gke_export_routes")]
        objects = {"route": s.route, "instance": s.obj, "class": s.cls, "self key": s.keys[0],
                   "route key": s.keys[1], "name self": sys.intern("self"), "name route": sys.intern("route"),
                   "name append": sys.intern("append"), "name gke_export_routes": sys.intern("gke_export_routes")}
        for key in list(s.kw_subtype):
            objects["subtype key %s" % key] = key
        for func in functions:
            objects["function %s" % func.__name__] = func
        return objects

    def measure(self, switch, op, run=None):
        """(block difference, [refcount differences]) of REPEAT runs after the warm-up; the
        differences include the total of references ("total"), where the interpreter counts it."""
        run = run or runner(op)
        set_switch(switch)
        s = Setup(self.module, op.target)
        # __init__ replaces the list; the instance is the thing to watch.
        target = None if op.kind == "init" else s.target
        for _ in range(WARM_UP):
            run(s)
        tracked = self.tracked(s)
        if target is not None:
            tracked["target"] = target
        RAISER.last = None
        settled()
        counts = {name: sys.getrefcount(value) for name, value in tracked.items()}
        blocks = sys.getallocatedblocks()
        # Read twice, so that both readings count the one integer object that holds the first.
        total = total_references and total_references()
        total = total_references and total_references()
        for _ in range(REPEAT):
            run(s)
        RAISER.last = None
        settled()
        total = total_references and total_references() - total
        blocks = sys.getallocatedblocks() - blocks
        changed = ["%s %+d" % (name, sys.getrefcount(value) - counts[name])
                   for name, value in tracked.items() if sys.getrefcount(value) != counts[name]]
        if total:
            changed.append("total %+d" % total)
        return blocks, changed

    def test_every_path_gives_back_its_references(self):
        problems = []
        for label, switch, op in self.cases():
            _, changed = self.measure(switch, op)
            if changed:
                problems.append("%s: %s" % (label, ", ".join(changed)))
        self.assertEqual(problems, [])

    def test_every_path_gives_back_its_memory(self):
        if sys.getallocatedblocks() == 0:
            self.skipTest("the interpreter's allocator does not count blocks (PYTHONMALLOC=malloc)")
        problems = []
        for label, switch, op in self.cases():
            blocks, _ = self.measure(switch, op)
            if abs(blocks) > BLOCK_MARGIN:
                problems.append("%s: %+d blocks after %d calls" % (label, blocks, REPEAT))
        self.assertEqual(problems, [])

    def test_import_after_removal_gives_back_its_memory(self):
        # Each import after the module was removed from sys.modules hands out the same module
        # object again, with a new spec; the host then gives that object a new state block for its
        # execution. A child does it, so that this process keeps its module as it was imported.
        status, out, err = child_processes.run_in_child(import_again, IMPORT_WARM_UP, REPEAT)
        self.assertEqual(status, 0, err)
        if out.strip() == "no block count":
            self.skipTest("the interpreter's allocator does not count blocks (PYTHONMALLOC=malloc)")
        self.assertEqual(int(out), 0, "blocks after %d imports" % REPEAT)

    def test_a_leaking_path_would_show(self):
        # The measurement sees one block and one reference kept per call.
        kept = []
        blocks, changed = self.measure(None, OPERATIONS[0],
                                       lambda s: kept.append((s.route, s.obj.get_gke_export_routes())))
        self.assertIn("route %+d" % REPEAT, changed)
        if total_references:
            # The list, its tuples and the route references they hold.
            self.assertRegex(changed[-1], r"^total \+[0-9]+$")
            self.assertGreaterEqual(int(changed[-1].split()[1]), 3 * REPEAT)
        if sys.getallocatedblocks() != 0:
            self.assertGreaterEqual(blocks, REPEAT - BLOCK_MARGIN)

    def test_a_million_calls_keep_memory_flat(self):
        if under_address_sanitizer():
            self.skipTest("the address sanitizer keeps freed memory in quarantine")
        module = self.module
        s = Setup(module)
        obj, route, routes = s.obj, s.route, s.target
        add, get = obj.add_gke_export_routes, obj.get_gke_export_routes
        cls = s.cls
        kw_both = s.kw_both
        set_switch(True)

        def cycle(count):
            # Four calls per round: an add, a get, a keyword call and a failing call.
            for _ in range(count):
                add(route)
                get()
                cls.add_gke_export_routes(**kw_both)
                try:
                    add()
                except TypeError:
                    pass
                del routes[:]

        cycle(25000)
        gc.collect()
        before = resident_bytes()
        cycle(250000)
        gc.collect()
        grown = resident_bytes() - before
        self.assertEqual(routes, [])
        # A million calls that each kept one small object would pass this bound eightfold.
        self.assertLess(grown, 2 * 1024 * 1024, "resident memory grew by %d bytes" % grown)


if __name__ == "__main__":
    unittest.main()
