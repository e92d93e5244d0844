"""Allocation faults at every point of every operation: the first import, each method through an
instance and through the class, with and without keywords, the failing calls, instance creation,
the `append` lookup on targets that are not lists, and the traceback entries with the build-line
switch absent, off and on.

A child interpreter walks n = 0, 1, 2, ... for each operation in two modes: "single" makes only
allocation number n fail (`_testcapi.set_nomemory(n, n + 1)`), "from" makes every allocation from
number n on fail (`_testcapi.set_nomemory(n)`). Each n runs in a process forked from the child,
so that every trial starts from the same state (the same list capacities, an empty code-object
cache). A single-mode walk ends when the operation reaches its normal outcome while the failing
allocation is still ahead of it; a from-mode walk ends at the first n that gives the normal
outcome. At every n the trial must not crash, must end in the normal outcome or in a Python
exception that is a MemoryError or the operation's own error (never a SystemError), must leave
the routes list as it was or with the one route more, must give back every reference it took,
and must leave the module usable.

A last walk runs the method operations in one process without forking, on one shared instance,
and checks that its list holds exactly the routes of the trials that succeeded, in order.
"""

import collections
import gc
import json
import os
import re
import sys
import unittest

from tests.python import fork_support, support
from tests.python.support import ListSubclass, ListSubclassWithAppend, NoAppend

NAME = support.MODULE_NAME
FULL = "tavro_gcp.res.RouteInfo.RouteInfo."
BUILD_NAME = re.compile(r"^(?P<name>\S+) \(build/tavro_gcp/res/RouteInfo\.cpp:(?P<line>\d+)\)$")

# Walks stop here at the latest; each must reach its end well before (the test checks that).
METHOD_LIMIT = 400
IMPORT_LIMIT = 20000


def fresh_text(text):
    """An equal text object that is not the interned one."""
    return "".join(list(text))


class Ns:
    """The objects of one trial, made before any fault is injected."""


TARGETS = {
    "list": lambda: [],
    "list with room": lambda: [1, 2, 3],  # capacity 4: the in-place store
    "list subclass": lambda: ListSubclass([1]),
    "list subclass with append": lambda: ListSubclassWithAppend([1]),
    "deque": lambda: collections.deque([1]),
    "no append": NoAppend,
    "tuple": lambda: (1,),
}


def make_ns(module, target="list"):
    s = Ns()
    s.cls = module.RouteInfo
    s.obj = module.RouteInfo()
    s.target = TARGETS[target]()
    s.obj.gke_export_routes = s.target
    s.route = object()
    self_key, route_key = fresh_text("self"), fresh_text("route")
    s.keys = [self_key, route_key]
    s.kw_route = {route_key: s.route}
    s.kw_self = {self_key: s.obj}
    s.kw_both = {self_key: s.obj, route_key: s.route}
    s.kw_both_reversed = {route_key: s.route, self_key: s.obj}
    s.kw_unexpected = {route_key: s.route, fresh_text("x"): 1}
    return s


class Op:
    """One operation: `run(s)` under faults, then its own checks of the outcome."""

    def __init__(self, name, run, kind, target="list", error=None, line=None, prepare=None):
        self.name = name
        self.run = run
        self.prepare = prepare  # runs before the references are counted
        self.kind = kind  # add, get, init, new or fail
        self.target = target
        self.error = error  # the error of a failing operation
        self.line = line  # the source line of its traceback entry

    def label(self):
        if self.target == "list":
            return self.name
        return "%s [%s]" % (self.name, self.target)


def method_ops():
    ops = []
    add_calls = [
        ("add through the instance", lambda s: s.obj.add_gke_export_routes(s.route)),
        ("add through the instance, keyword", lambda s: s.obj.add_gke_export_routes(route=s.route)),
        ("add through the instance, keyword dict", lambda s: s.obj.add_gke_export_routes(**s.kw_route)),
        ("add through the instance, empty keyword dict", lambda s: s.obj.add_gke_export_routes(s.route, **{})),
        ("add through the class", lambda s: s.cls.add_gke_export_routes(s.obj, s.route)),
        ("add through the class, keywords", lambda s: s.cls.add_gke_export_routes(**s.kw_both)),
        ("add through the class, keywords reversed", lambda s: s.cls.add_gke_export_routes(**s.kw_both_reversed)),
        ("add through the class, positional and keyword", lambda s: s.cls.add_gke_export_routes(s.obj, **s.kw_route)),
    ]
    for name, run in add_calls:
        ops.append(Op(name, run, "add"))
    for target in ("list with room", "list subclass", "list subclass with append", "deque"):
        ops.append(Op("add through the instance", add_calls[0][1], "add", target))
        ops.append(Op("add through the class, keywords", add_calls[5][1], "add", target))
    for target in ("no append", "tuple"):
        ops.append(Op("add through the instance", add_calls[0][1], "fail", target, AttributeError, 10))
        ops.append(Op("add through the class, keywords", add_calls[5][1], "fail", target, AttributeError, 10))

    ops += [
        Op("get through the instance", lambda s: s.obj.get_gke_export_routes(), "get"),
        Op("get through the class", lambda s: s.cls.get_gke_export_routes(s.obj), "get"),
        Op("get through the class, keyword", lambda s: s.cls.get_gke_export_routes(**s.kw_self), "get"),
        Op("get through the instance", lambda s: s.obj.get_gke_export_routes(), "get", "deque"),
        Op("__init__ through the instance", lambda s: s.obj.__init__(), "init"),
        Op("__init__ through the class", lambda s: s.cls.__init__(s.obj), "init"),
        Op("__init__ through the class, keyword", lambda s: s.cls.__init__(**s.kw_self), "init"),
        Op("instance creation", lambda s: s.cls(), "new"),
    ]

    failing = [
        # wrong counts
        ("RouteInfo(1)", lambda s: s.cls(1), 3),
        ("RouteInfo.__init__()", lambda s: s.cls.__init__(), 3),
        ("get through the instance, one argument", lambda s: s.obj.get_gke_export_routes(1), 6),
        ("get through the class, no argument", lambda s: s.cls.get_gke_export_routes(), 6),
        ("add through the instance, no argument", lambda s: s.obj.add_gke_export_routes(), 9),
        ("add through the instance, two arguments", lambda s: s.obj.add_gke_export_routes(1, 2), 9),
        ("add through the class, only self", lambda s: s.cls.add_gke_export_routes(**s.kw_self), 9),
        ("add through the class, only route", lambda s: s.cls.add_gke_export_routes(**s.kw_route), 9),
        # unexpected and repeated keywords
        ("RouteInfo(x=1)", lambda s: s.cls(x=1), 3),
        ("add through the instance, unexpected keyword", lambda s: s.obj.add_gke_export_routes(**s.kw_unexpected), 9),
        ("get through the instance, keyword self", lambda s: s.obj.get_gke_export_routes(**s.kw_self), 6),
        ("add through the instance, route twice", lambda s: s.obj.add_gke_export_routes(s.route, **s.kw_route), 9),
        ("add through the instance, keywords route and self", lambda s: s.obj.add_gke_export_routes(**s.kw_both), 9),
    ]
    for name, run, line in failing:
        ops.append(Op(name, run, "fail", "list", TypeError, line))
    ops.append(Op("add, keyword that is not text", lambda s: s.cls.add_gke_export_routes(s.obj, **{1: 2}), "fail",
                  "list", TypeError, None))
    # failures of the bodies
    ops += [
        Op("get without the attribute", lambda s: s.obj.get_gke_export_routes(), "fail", "list", AttributeError, 7,
           prepare=lambda s: delattr(s.obj, "gke_export_routes")),
        Op("add without the attribute", lambda s: s.obj.add_gke_export_routes(s.route), "fail", "list",
           AttributeError, 10, prepare=lambda s: delattr(s.obj, "gke_export_routes")),
        Op("__init__ on an int", lambda s: s.cls.__init__(5), "fail", "list", AttributeError, 4),
    ]
    return ops


SWITCH_STATES = ("absent", "off", "on")


def set_switch(state):
    runtime = sys.modules["_tavro_runtime"]
    if state == "absent":
        runtime.__dict__.pop("cline_in_traceback", None)
    else:
        runtime.cline_in_traceback = state == "on"


def entry_problem(op, exc, switch):
    """Why the traceback of the operation's own error lacks its entry, or None."""
    if op.line is None:
        return None if not support.module_entries(exc) else "an entry where none belongs: %r" % support.module_entries(exc)
    entries = support.module_entries(exc)
    if not entries:
        return "no entry"
    name, line = entries[-1]
    if line != op.line:
        return "entry at line %d, not %d" % (line, op.line)
    if switch == "on":
        match = BUILD_NAME.match(name)
        if match is None or not match.group("name").startswith(FULL):
            return "entry named %r" % name
    elif not name.startswith(FULL) or " " in name:
        return "entry named %r" % name
    return None


def error_text(exc):
    return "%s: %s" % (type(exc).__name__, exc)


def check_usable(module, problems):
    """The module still creates instances, appends, returns lists and reports failures."""
    try:
        obj = module.RouteInfo()
        first, second = object(), object()
        obj.add_gke_export_routes(first)
        module.RouteInfo.add_gke_export_routes(obj, route=second)
        if obj.get_gke_export_routes() != [first, second]:
            problems.append("module unusable: wrong list %r" % obj.gke_export_routes)
        try:
            module.RouteInfo.add_gke_export_routes(NoAppend(), 1)
        except AttributeError as exc:
            if not support.module_entries(exc) or support.module_entries(exc)[-1][1] != 10:
                problems.append("module unusable: failure without entry %r" % support.module_entries(exc))
        else:
            problems.append("module unusable: no AttributeError")
    except BaseException as exc:
        problems.append("module unusable: %s" % error_text(exc))


def method_trial(module, op, n, single, switch, shared=None):
    """One trial of a method operation; returns (normal outcome reached, fault still ahead, outcome, problems)."""
    gc.disable()
    s = make_ns(module, op.target) if shared is None else shared(op)
    if op.prepare is not None:
        op.prepare(s)
    before_items = list(s.target) if op.kind != "fail" or op.target != "no append" else None
    tracked = {"route": s.route, "obj": s.obj, "target": s.target, "self key": s.keys[0], "route key": s.keys[1]}
    counts = {name: sys.getrefcount(value) for name, value in tracked.items()}
    run = op.run
    nomemory = _testcapi.set_nomemory
    remove = _testcapi.remove_mem_hooks
    result = None
    error = None
    ahead = False
    if single:
        nomemory(n, n + 1)
    else:
        nomemory(n, 0)
    try:
        result = run(s)
    except BaseException as exc:
        error = exc
    if single:
        try:
            probe = bytearray(64)
            probe = bytearray(64)
        except MemoryError:
            ahead = True
    remove()
    probe = None

    problems = []
    normal = False
    if error is not None:
        outcome = type(error).__name__
        if isinstance(error, SystemError):
            problems.append("SystemError: %s" % error)
        elif op.error is not None and type(error) is op.error:
            why = entry_problem(op, error, switch)
            normal = why is None
            # A failed frame or traceback allocation drops the entry: only the "from" mode may miss it.
            if why is not None and not why.startswith("no entry"):
                problems.append("%s: %s" % (error_text(error), why))
            elif why is not None and single and ahead:
                problems.append("%s without its entry although no allocation failed" % error_text(error))
        elif type(error) is not MemoryError:
            problems.append("unexpected %s" % error_text(error))
    else:
        outcome = "ok"
        if op.kind == "fail":
            problems.append("no %s" % op.error.__name__)
        elif op.kind == "get":
            normal = result is s.target
        elif op.kind == "init":
            normal = result is None and type(s.obj.gke_export_routes) is list and not s.obj.gke_export_routes \
                and s.obj.gke_export_routes is not s.target
        elif op.kind == "new":
            normal = type(result) is s.cls and s.obj.gke_export_routes is s.target
            normal = normal and result.gke_export_routes == []
        else:
            normal = result is None
        if not normal:
            problems.append("wrong result %r" % (result,))
    error = None
    result = None

    # The routes: unchanged, or one route more after a successful add.
    added = op.kind == "add" and outcome == "ok"
    if before_items is not None:
        expected = before_items + [s.route] if added else before_items
        if list(s.target) != expected:
            problems.append("target %r, expected %r" % (list(s.target), expected))
    if op.kind == "init" and outcome != "ok":
        if s.obj.__dict__.get("gke_export_routes") is not s.target:
            problems.append("failed __init__ replaced the list")
    # References: each object is held as before, the target one less after a successful __init__.
    gc.collect()
    for name, value in tracked.items():
        expected = counts[name]
        if name == "route" and added:
            expected += 1
        if name == "target" and op.kind == "init" and outcome == "ok":
            expected -= 1
        got = sys.getrefcount(value)
        if got != expected:
            problems.append("refcount of %s %d, expected %d" % (name, got, expected))
    # The instance takes more routes, and the module still works.
    if op.kind != "init" and op.target in ("list", "list with room") and "gke_export_routes" in s.obj.__dict__:
        marker = s.marker = object()
        try:
            s.obj.add_gke_export_routes(marker)
            if s.target[-1] is not marker:
                problems.append("a later add did not land in the list")
        except BaseException as exc:
            problems.append("a later add failed: %s" % error_text(exc))
    check_usable(module, problems)
    gc.enable()
    return normal, ahead, outcome, problems


def import_trial(n, single, switch):
    """One trial of the first import, in a process that has not imported the module yet.

    The single mode runs the import statement. The "from" mode calls the module's create and
    exec slots the way the import system does (`_imp.create_dynamic`, `_imp.exec_dynamic`): with
    every allocation failing, the import system's own Python code cannot keep its exceptions
    apart (the host aborts with "Cannot recover from MemoryErrors while normalizing exceptions"
    before or after the module has run), so that mode confines the faults to the module's part.
    """
    import importlib
    import _imp
    spec = None if single else importlib.util.find_spec(NAME)
    gc.disable()
    nomemory = _testcapi.set_nomemory
    remove = _testcapi.remove_mem_hooks
    error = None
    ahead = False
    if single:
        nomemory(n, n + 1)
        try:
            import tavro_gcp.res.RouteInfo  # noqa: F401
        except BaseException as exc:
            error = exc
        try:
            probe = bytearray(64)
            probe = bytearray(64)
        except MemoryError:
            ahead = True
    else:
        create, execute = _imp.create_dynamic, _imp.exec_dynamic
        nomemory(n, 0)
        try:
            execute(create(spec))
        except BaseException as exc:
            error = exc
    remove()
    probe = None
    gc.enable()

    problems = []
    outcome = "ok" if error is None else type(error).__name__
    if error is not None:
        # The import machinery reports a lock it could not allocate as a RuntimeError of its own.
        host_lock = type(error) is RuntimeError and str(error) == "can't allocate lock" and not support.module_entries(error)
        if type(error) is not MemoryError and not host_lock:
            problems.append("import failed with %s" % error_text(error))
        # What the import system does after a failed execution.
        sys.modules.pop(NAME, None)
    error = None
    try:
        module = importlib.import_module(NAME)
    except BaseException as exc:
        problems.append("import after a failed one: %s" % error_text(exc))
        return False, ahead, outcome, problems
    if not module.__file__.endswith(support.EXT_SUFFIX):
        problems.append("imported %r" % module.__file__)
    check_usable(module, problems)
    return outcome == "ok", ahead, outcome, problems


def forked(function):
    """Runs function() in a forked process; its result, or a record of the crash."""
    return fork_support.forked(
        function,
        lambda text: [False, False, "harness", ["harness error: " + text]],
        lambda status: [False, False, "crash", ["crashed (wait status %d)" % status]])


def walk(label, mode, switch, trial, limit):
    """Walks n until the end condition of the mode; a record of the walk."""
    single = mode == "single"
    outcomes = collections.Counter()
    problems = []
    steps = 0
    ended = False
    last_n = 0
    n = 0
    while n < limit:
        normal, ahead, outcome, found = trial(n, single)
        steps += 1
        last_n = n
        outcomes[outcome] += 1
        problems += ["n=%d: %s" % (n, p) for p in found]
        if outcome in ("crash", "harness") or len(problems) > 20:
            break
        if normal and (ahead or not single):
            ended = True
            break
        n += 1
    return {"op": label, "mode": mode, "switch": switch, "steps": steps, "last_n": last_n, "ended": ended,
            "outcomes": dict(outcomes), "problems": problems}


def shared_walk(module, ops, switch):
    """The method operations in this process, one trial after another, on one instance."""
    set_switch(switch)
    shared_obj = module.RouteInfo()
    shared_list = shared_obj.gke_export_routes
    trials = []
    problems = []

    def shared(op):
        s = make_ns(module, "list")
        s.obj, s.target = shared_obj, shared_list
        s.kw_self = {s.keys[0]: shared_obj}
        s.kw_both = {s.keys[0]: shared_obj, s.keys[1]: s.route}
        s.kw_both_reversed = {s.keys[1]: s.route, s.keys[0]: shared_obj}
        s.kw_unexpected = {s.keys[1]: s.route, fresh_text("x"): 1}
        trials.append([op, s, None])
        return s

    for op in ops:
        if op.target != "list" or op.kind in ("init", "new") or op.prepare is not None:
            continue
        for n in range(METHOD_LIMIT):
            normal, ahead, outcome, found = method_trial(module, op, n, True, switch, shared)
            trials[-1][2] = outcome
            problems += ["%s, n=%d: %s" % (op.label(), n, p) for p in found]
            if normal and ahead:
                break
    # The list holds each route of a successful add once, and each trial's later add, in order.
    expected = []
    for op, s, outcome in trials:
        if op.kind == "add" and outcome == "ok":
            expected.append(s.route)
        expected.append(s.marker)
    if len(shared_list) != len(expected) or any(a is not b for a, b in zip(shared_list, expected)):
        problems.append("the shared list holds %d items, expected %d in order" % (len(shared_list), len(expected)))
    return {"op": "shared instance, every method op on a list", "mode": "single", "switch": switch,
            "steps": len(trials), "last_n": 0, "ended": True, "outcomes": {}, "problems": problems}


def child_main(config):
    """Entry of the child interpreter: runs the walks that `config` names and prints them as JSON."""
    global _testcapi
    import faulthandler
    faulthandler.enable()
    import _testcapi as testcapi
    _testcapi = testcapi
    import importlib.util  # noqa: F401  (for the import trials)
    import tavro_gcp.res  # noqa: F401  (the package, not the module)
    records = []
    if config["part"] == "import":
        for switch in ("absent", "on"):
            if switch == "on":
                import types
                runtime = types.ModuleType("_tavro_runtime")
                runtime.cline_in_traceback = True
                sys.modules["_tavro_runtime"] = runtime
            for mode in ("single", "from"):
                records.append(walk("first import", mode, switch,
                                    lambda n, single: forked(lambda: import_trial(n, single, switch)),
                                    IMPORT_LIMIT))
    else:
        module = support.load_compiled()
        ops = method_ops()
        for op in ops:
            switches = SWITCH_STATES if op.kind == "fail" else ("absent",)
            for switch in switches:
                set_switch(switch)
                for mode in ("single", "from"):
                    records.append(walk(op.label(), mode, switch,
                                        lambda n, single: forked(lambda: method_trial(module, op, n, single, switch)),
                                        METHOD_LIMIT))
        for switch in ("off", "on"):
            records.append(shared_walk(module, ops, switch))
    sys.stdout.write(json.dumps(records))


_testcapi = None


def run_sweep(part, timeout):
    code = "from tests.python import test_fault_sweep as t; t.child_main(%r)" % ({"part": part},)
    status, out, err = support.run_child(code, timeout=timeout)
    if status != 0:
        raise AssertionError("the sweep child failed (%d):\n%s" % (status, err[-4000:]))
    return json.loads(out), err


def report(records, part):
    """The number of fault points walked per operation: on standard error, and in
    fault_sweep_<part>.txt of the build folder."""
    lines = ["fault points walked (single / from):"]
    table = collections.OrderedDict()
    for r in records:
        key = "%s, switch %s" % (r["op"], r["switch"])
        table.setdefault(key, {})[r["mode"]] = r["steps"]
    for key, modes in table.items():
        lines.append("  %-70s %5s / %s" % (key, modes.get("single", "-"), modes.get("from", "-")))
    text = "\n".join(lines) + "\n"
    sys.stderr.write(text)
    build_dir = os.environ.get("ROUTEINFO_BUILD_DIR")
    if build_dir and os.path.isdir(build_dir):
        with open(os.path.join(build_dir, "fault_sweep_%s.txt" % part), "w") as out:
            out.write(text)


class FaultSweepTest(support.CompiledTestCase):

    def check_records(self, records, limit):
        problems = []
        for r in records:
            where = "%s (%s, switch %s)" % (r["op"], r["mode"], r["switch"])
            problems += ["%s: %s" % (where, p) for p in r["problems"]]
            if not r["ended"]:
                problems.append("%s: the walk did not end within %d" % (where, limit))
        self.assertEqual(problems, [], "\n".join(problems[:60]))

    def test_first_import(self):
        records, _ = run_sweep("import", timeout=900)
        report(records, "import")
        self.check_records(records, IMPORT_LIMIT)
        for r in records:
            # The import allocates: its walk passes many fault points, and most of them fail it.
            self.assertGreater(r["steps"], 100, r)
            self.assertGreater(r["outcomes"].get("MemoryError", 0), r["steps"] // 2, r)

    def test_methods(self):
        records, _ = run_sweep("methods", timeout=900)
        report(records, "methods")
        self.check_records(records, METHOD_LIMIT)
        walked = {(r["op"], r["mode"], r["switch"]): r for r in records}
        # Calls with keywords allocate their argument block and names tuple: faults hit them.
        r = walked[("add through the class, keywords", "single", "absent")]
        self.assertGreater(r["outcomes"].get("MemoryError", 0), 1, r)
        # A failing call with a cold cache makes a code object and a frame for its entry.
        for switch in SWITCH_STATES:
            r = walked[("add through the instance, no argument", "single", switch)]
            self.assertGreater(r["outcomes"].get("MemoryError", 0), 1, r)


if __name__ == "__main__":
    unittest.main()
