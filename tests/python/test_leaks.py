"""Reference and memory leaks: every success and failure path of every method, repeated after a
warm-up, leaves the interpreter's count of allocated blocks and the reference counts of everything
the call touched where they were; a million calls leave the process's resident memory flat."""

import collections
import gc
import itertools
import os
import sys
import unittest

from tests.python import support
from tests.python.support import ListSubclass, ListSubclassWithAppend, NoAppend

REPEAT = 2000
WARM_UP = 200
# The number of allocated blocks must come back exactly: no noise margin was needed.
BLOCK_MARGIN = 0


def fresh_text(text):
    """An equal text object that is not the interned one."""
    return "".join(list(text))


def under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        return "libclang_rt.asan" in maps.read()


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class FailingAppend:
    def append(self, item):
        raise ValueError("refused")


class Truthy:
    """A `cline_in_traceback` value that needs a truth test."""

    def __bool__(self):
        return True


class BrokenTruth:
    def __bool__(self):
        raise RuntimeError("no truth")


class Key(str):
    """A keyword name of a text subtype: binding compares it through its own equality."""

    def __eq__(self, other):
        return str.__eq__(self, other)

    __hash__ = str.__hash__


class RaisingKey(str):
    def __eq__(self, other):
        raise LookupError("no comparison")

    __hash__ = str.__hash__


class Ns:
    pass


def setup(module, target):
    s = Ns()
    s.cls = module.RouteInfo
    s.obj = module.RouteInfo()
    s.target = target
    s.obj.gke_export_routes = target
    s.route = object()
    s.self_key, s.route_key = fresh_text("self"), fresh_text("route")
    s.kw_route = {s.route_key: s.route}
    s.kw_self = {s.self_key: s.obj}
    s.kw_both = {s.route_key: s.route, s.self_key: s.obj}
    s.kw_unexpected = {s.route_key: s.route, fresh_text("x"): 1}
    s.kw_subtype = {Key("self"): s.obj, Key("route"): s.route}
    s.kw_raising = {RaisingKey("self"): s.obj}
    s.kw_not_text = {1: 2}
    s.no_attr = module.RouteInfo()
    del s.no_attr.gke_export_routes
    return s


def undo_add(s):
    s.target.pop()


def failing(call, error):
    def run(s):
        try:
            call(s)
        except error:
            pass
        else:
            raise AssertionError("no %s" % error.__name__)
    return run


TARGETS = {
    "list": list,
    "list with room": lambda: [1, 2, 3],
    "list subclass": ListSubclass,
    "list subclass with append": ListSubclassWithAppend,
    "deque": collections.deque,
}


def add_then_undo(call):
    def run(s):
        call(s)
        undo_add(s)
    return run


SUCCESS = [
    ("add through the instance", add_then_undo(lambda s: s.obj.add_gke_export_routes(s.route))),
    ("add through the instance, keyword", add_then_undo(lambda s: s.obj.add_gke_export_routes(route=s.route))),
    ("add through the instance, keyword dict", add_then_undo(lambda s: s.obj.add_gke_export_routes(**s.kw_route))),
    ("add through the class", add_then_undo(lambda s: s.cls.add_gke_export_routes(s.obj, s.route))),
    ("add through the class, keywords", add_then_undo(lambda s: s.cls.add_gke_export_routes(**s.kw_both))),
    ("add through the class, keyword subtype", add_then_undo(lambda s: s.cls.add_gke_export_routes(**s.kw_subtype))),
    ("get through the instance", lambda s: s.obj.get_gke_export_routes()),
    ("get through the class", lambda s: s.cls.get_gke_export_routes(s.obj)),
    ("get through the class, keyword", lambda s: s.cls.get_gke_export_routes(**s.kw_self)),
    ("__init__ through the class", lambda s: s.cls.__init__(s.obj)),
    ("__init__ through the class, keyword", lambda s: s.cls.__init__(**s.kw_self)),
    ("instance creation", lambda s: s.cls()),
]

FAILURES = [
    ("RouteInfo(1)", failing(lambda s: s.cls(1), TypeError)),
    ("RouteInfo(x=1)", failing(lambda s: s.cls(x=1), TypeError)),
    ("get through the instance, one argument", failing(lambda s: s.obj.get_gke_export_routes(1), TypeError)),
    ("get through the instance, keyword self", failing(lambda s: s.obj.get_gke_export_routes(**s.kw_self),
                                                       TypeError)),
    ("add through the instance, no argument", failing(lambda s: s.obj.add_gke_export_routes(), TypeError)),
    ("add through the instance, three arguments", failing(lambda s: s.obj.add_gke_export_routes(1, 2), TypeError)),
    ("add through the class, only self", failing(lambda s: s.cls.add_gke_export_routes(**s.kw_self), TypeError)),
    ("add through the class, only route", failing(lambda s: s.cls.add_gke_export_routes(**s.kw_route), TypeError)),
    ("add through the instance, route twice",
     failing(lambda s: s.obj.add_gke_export_routes(s.route, **s.kw_route), TypeError)),
    ("add through the instance, keywords route and self",
     failing(lambda s: s.obj.add_gke_export_routes(**s.kw_both), TypeError)),
    ("add through the instance, unexpected keyword",
     failing(lambda s: s.obj.add_gke_export_routes(**s.kw_unexpected), TypeError)),
    ("add, keyword that is not text", failing(lambda s: s.cls.add_gke_export_routes(s.obj, **s.kw_not_text),
                                              TypeError)),
    ("get, keyword whose comparison raises", failing(lambda s: s.cls.get_gke_export_routes(**s.kw_raising),
                                                     LookupError)),
    ("get without the attribute", failing(lambda s: s.no_attr.get_gke_export_routes(), AttributeError)),
    ("add without the attribute", failing(lambda s: s.no_attr.add_gke_export_routes(s.route), AttributeError)),
    ("__init__ on an int", failing(lambda s: s.cls.__init__(5), AttributeError)),
]

FAILING_TARGETS = [
    ("add to an object without append", NoAppend, AttributeError),
    ("add to a tuple", lambda: (1,), AttributeError),
    ("add to an append that raises", FailingAppend, ValueError),
]

SWITCHES = {
    "absent": None,
    "False": False,
    "True": True,
    "truthy object": Truthy(),
    "truth test raising": BrokenTruth(),
}


def set_switch(value):
    runtime = sys.modules["_tavro_runtime"]
    if value is None:
        runtime.__dict__.pop("cline_in_traceback", None)
    else:
        runtime.cline_in_traceback = value


class LeakTest(support.CompiledTestCase):

    def cases(self):
        """(label, switch value, target maker, run) of every path."""
        for name, run in SUCCESS:
            targets = TARGETS if name.startswith("add") else {"list": list}
            for target_name, make in targets.items():
                yield "%s [%s]" % (name, target_name), None, make, run
        for switch_name, value in SWITCHES.items():
            for name, run in FAILURES:
                yield "%s, switch %s" % (name, switch_name), value, list, run
            for name, make, error in FAILING_TARGETS:
                yield ("%s, switch %s" % (name, switch_name), value, make,
                       failing(lambda s: s.obj.add_gke_export_routes(s.route), error))

    def tracked(self, s):
        functions = [s.cls.__dict__[name] for name in ("__init__", "get_gke_export_routes", "add_gke_export_routes")]
        objects = {"route": s.route, "instance": s.obj, "class": s.cls, "self key": s.self_key,
                   "route key": s.route_key, "name self": sys.intern("self"), "name route": sys.intern("route"),
                   "name append": sys.intern("append"), "name gke_export_routes": sys.intern("gke_export_routes")}
        for key in list(s.kw_subtype):
            objects["subtype key %s" % key] = key
        for func in functions:
            objects["function %s" % func.__name__] = func
        return objects

    def measure(self, label, switch, make, run):
        """(block difference, [refcount differences]) of REPEAT runs after the warm-up."""
        set_switch(switch)
        s = setup(self.module, make())
        if label.startswith("__init__"):
            s.target = None  # __init__ replaces the list; the instance is the thing to watch
        for _ in range(WARM_UP):
            run(s)
        tracked = self.tracked(s)
        if s.target is not None:
            tracked["target"] = s.target
        gc.collect()
        counts = {name: sys.getrefcount(value) for name, value in tracked.items()}
        blocks = sys.getallocatedblocks()
        for _ in range(REPEAT):
            run(s)
        gc.collect()
        blocks = sys.getallocatedblocks() - blocks
        changed = ["%s %+d" % (name, sys.getrefcount(value) - counts[name])
                   for name, value in tracked.items() if sys.getrefcount(value) != counts[name]]
        set_switch(None)
        return blocks, changed

    def test_every_path_gives_back_its_references(self):
        problems = []
        for label, switch, make, run in self.cases():
            _, changed = self.measure(label, switch, make, run)
            if changed:
                problems.append("%s: %s" % (label, ", ".join(changed)))
        self.assertEqual(problems, [])

    def test_every_path_gives_back_its_memory(self):
        if sys.getallocatedblocks() == 0:
            self.skipTest("the interpreter's allocator does not count blocks (PYTHONMALLOC=malloc)")
        problems = []
        for label, switch, make, run in self.cases():
            blocks, _ = self.measure(label, switch, make, run)
            if abs(blocks) > BLOCK_MARGIN:
                problems.append("%s: %+d blocks after %d calls" % (label, blocks, REPEAT))
        self.assertEqual(problems, [])

    def test_import_after_removal_gives_back_its_memory(self):
        # Each import after the module was removed from sys.modules hands out the same module
        # object again; the host then gives that object a new state block for its execution.
        if sys.getallocatedblocks() == 0:
            self.skipTest("the interpreter's allocator does not count blocks (PYTHONMALLOC=malloc)")
        import importlib

        def import_again():
            del sys.modules[support.MODULE_NAME]
            self.assertIs(importlib.import_module(support.MODULE_NAME), self.module)

        def blocks_after(count):
            gc.collect()
            # Read twice, so that the count includes the one integer object that holds it.
            blocks = sys.getallocatedblocks()
            blocks = sys.getallocatedblocks()
            for _ in itertools.repeat(None, count):
                import_again()
            gc.collect()
            return sys.getallocatedblocks() - blocks

        blocks_after(WARM_UP)
        self.assertEqual(blocks_after(REPEAT), 0)

    def test_a_leaking_path_would_show(self):
        # The measurement sees one block and one reference kept per call.
        kept = []
        blocks, changed = self.measure("keeping", None, list,
                                       lambda s: kept.append((s.route, s.obj.get_gke_export_routes())))
        self.assertIn("route %+d" % REPEAT, changed)
        if sys.getallocatedblocks() != 0:
            self.assertGreaterEqual(blocks, REPEAT)

    def test_a_million_calls_keep_memory_flat(self):
        if under_address_sanitizer():
            self.skipTest("the address sanitizer keeps freed memory in quarantine")
        module = self.module
        s = setup(module, [])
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
        set_switch(None)
        self.assertEqual(routes, [])
        # A million calls that each kept one small object would pass this bound eightfold.
        self.assertLess(grown, 2 * 1024 * 1024, "resident memory grew by %d bytes" % grown)


if __name__ == "__main__":
    unittest.main()
