"""Hostile code inside the module's operations, side by side with the pure-Python class.

Each case pairs a trigger (a key's `__eq__` in the target's attribute dictionary, a keyword
name's `__hash__`, the `append` descriptor's `__get__`, a finaliser run by a collection, a
`gc.callbacks` entry) with an action that pulls something out from under the operation:
re-typing the target and freeing its old class, freeing the descriptor, clearing or replacing the
target's attribute dictionary, replacing `gke_export_routes`, deleting `append` or
`add_gke_export_routes` from its class, and changing the keyword dictionary. Every action is
built so that its outcome does not depend on where in the operation it runs. The collections'
triggers run it at every point of the call in turn, until the call ends before it: the finaliser
and the callback at the call's first, second, ... allocation of an object that the collector
tracks (the only collection of the call, so that what the action drops is freed in it), and a
callback with the collection threshold at 1 at the call's first, second, ... collection. Both
implementations must give the same outcomes (exception type and message, or the routes
recorded), and the compiled one must not crash: every case runs in a child interpreter of its own.

Argument errors are the one place where the two differ by design: the module has messages of its
own, so an argument error counts as the same outcome, and the module's message must be one of
its own texts.

The same holds for a class kept from an execution that failed late, after a later execution fails
at a colliding key or at each allocation in turn (below).

Re-entry written case by case, each with its exact result, is test_reentrancy.py.
"""

import collections
import concurrent.futures
import gc
import json
import os
import re
import subprocess
import sys
import types
import unittest

from tests.python import child_processes, support
from tests.python.support import fresh_text

PURE_SOURCE = os.path.join(support.PROJECT_ROOT, support.SOURCE_PATH)
# The furthest point of a call at which a collection's trigger runs; each call ends well before
# (the test checks).
MAX_POSITION = 60
COLLECTION_TRIGGERS = ("finaliser", "callback", "threshold 1")
# A child that outlives this fails its case (memory errors can end in a loop as well as a crash).
CHILD_TIMEOUT = 120
ARGUMENT_ERROR = re.compile(r"^[\w.]+\(\) (takes|missing|got) ")
MODULE_ARGUMENT_MESSAGES = (
    "add_gke_export_routes() takes exactly 2 positional arguments (0 given)",
    "add_gke_export_routes() takes exactly 2 positional arguments (1 given)",
    "add_gke_export_routes() got an unexpected keyword argument 'x0'",
)


def implementation(name):
    """The RouteInfo class: the compiled module's (checked to be the extension), or the pure one."""
    if name == "compiled":
        return support.load_compiled().RouteInfo
    return support.load_file("routeinfo_pure", PURE_SOURCE).RouteInfo


# ---------------------------------------------------------------------------
# The world a case works on: a RouteInfo instance whose routes are a target of class X, whose
# `append` records the route; every replacement the actions make records it the same way.

class World:
    def __init__(self, cls, descriptor):
        self.cls = cls
        self.method = cls.add_gke_export_routes  # fetched before the action can delete it
        self.seen = []
        self.fired = False
        self.action = None
        self.read_tuples = False
        seen = self.seen
        world = self

        def record(route):
            if world.read_tuples:
                read_tracked_tuples()
            seen.append(route)

        self.record = record

        def get(descriptor, obj, owner):
            world.trigger_point("get")
            return record

        # A code object of its own: the first call of each makes its frame, an allocation that
        # can start a collection while the call of the get operation is being prepared.
        Getter = type("Getter", (), {"__get__": with_own_code(get)})

        class DataGetter(Getter):
            def __set__(self, obj, value):
                raise AttributeError("read-only")

        self.descriptor_class = DataGetter if descriptor == "data" else Getter

        def target_class(name):
            if descriptor == "none":
                return type(name, (), {})
            return type(name, (), {"append": self.descriptor_class()})

        # The box holds the only reference to X besides its instances.
        self.box = [target_class("X")]
        self.Y = target_class("Y")
        self.Z = target_class("Z")
        self.target = self.box[0]()
        if descriptor != "none":
            self.target.__dict__["append"] = record
        self.obj = cls()
        self.obj.gke_export_routes = self.target
        self.route = fresh_text("r")
        self.kw = {"self": self.obj, "route": self.route}

    def trigger_point(self, kind):
        if self.action is not None and self.trigger_kind == kind:
            self.run_action()

    def run_action(self):
        action, self.action = self.action, None
        self.fired = True
        action(self)
        gc.collect()  # frees at once what the action dropped; nothing inside a collection


def with_own_code(func):
    """The function with a copy of its code object."""
    c = func.__code__
    if hasattr(c, "replace"):  # from 3.8, whose constructor takes more arguments
        code = c.replace()
    else:
        code = types.CodeType(c.co_argcount, c.co_kwonlyargcount, c.co_nlocals, c.co_stacksize, c.co_flags,
                              c.co_code, c.co_consts, c.co_names, c.co_varnames, c.co_filename, c.co_name,
                              c.co_firstlineno, c.co_lnotab, c.co_freevars, c.co_cellvars)
    return types.FunctionType(code, func.__globals__, func.__name__, func.__defaults__, func.__closure__)


# The actions. Each leaves the call an equivalent way to record the route, so that the outcome
# is the same wherever the action runs.

def retype_target(w):
    w.target.__class__ = w.Y
    # The pure class keeps the old class: the host's own attribute lookup passes it, borrowed, to
    # the get operation, and a collection while that call is prepared would free it under the
    # host itself. Whether it lives on changes no outcome.
    if w.cls.__module__ != "routeinfo_pure":
        w.box.clear()


def free_descriptor(w):
    setattr(w.box[0], "append", w.descriptor_class())


def clear_instance_dict(w):
    w.target.__dict__.clear()


def replace_instance_dict(w):
    w.target.__dict__ = {"append": w.record}


def replace_routes(w):
    other = w.Z()
    other.__dict__["append"] = w.record
    w.obj.gke_export_routes = other
    w.target = None


def delete_append(w):
    del w.box[0].append


def delete_method(w):
    del w.cls.add_gke_export_routes


def clear_keywords(w):
    w.kw.clear()


def replace_keyword_value(w):
    w.kw["route"] = fresh_text("r")


def drop_extra_keywords(w):
    for key in [key for key in w.kw if key.startswith("x")]:
        del w.kw[key]
    # The call that goes on with the two keywords left reads every tuple the collector tracks,
    # the names tuple that the host made for the keyword dictionary among them.
    w.read_tuples = True


def read_tracked_tuples():
    for obj in gc.get_objects():
        if type(obj) is tuple:
            for _ in obj:
                pass


ACTIONS = collections.OrderedDict([
    ("re-type the target", retype_target),
    ("free the descriptor", free_descriptor),
    ("clear the instance dictionary", clear_instance_dict),
    ("replace the instance dictionary", replace_instance_dict),
    ("replace gke_export_routes", replace_routes),
    ("delete append from the target's class", delete_append),
    ("delete add_gke_export_routes from the class", delete_method),
    # With twenty more names (below), too many for the host's cache of small tuples: making the
    # names tuple allocates, which can start a collection.
    ("clear the keyword dictionary", clear_keywords),
    ("replace a keyword value", replace_keyword_value),
    ("drop the extra keywords", drop_extra_keywords),
])
KEYWORD_ACTIONS = ("clear the keyword dictionary", "replace a keyword value", "drop the extra keywords")
# The actions that shrink the keyword dictionary, which gets twenty more names for them.
SHRINKING_ACTIONS = ("clear the keyword dictionary", "drop the extra keywords")


# The triggers' objects; run_once arms them, makes the call and disarms them.

class EqKey:
    """A key of the target's attribute dictionary whose hash is that of "append": the lookup of
    `append` there compares it."""

    def __init__(self, world):
        self.world = world

    def __hash__(self):
        return hash("append")

    def __eq__(self, other):
        self.world.trigger_point("eq")
        return False


class EqName(str):
    """A keyword name whose comparison in binding runs the action."""

    def __eq__(self, other):
        WORLDS[-1].trigger_point("eq")
        return str.__eq__(self, other)

    __hash__ = str.__hash__


class HashName(str):
    """A keyword name whose hash runs the action when the host copies the keyword mapping."""

    def __hash__(self):
        WORLDS[-1].trigger_point("hash")
        return str.__hash__(self)

    __eq__ = str.__eq__


class Keywords:
    """A keyword mapping that is not a dictionary: the host copies it into one before the call."""

    def __init__(self, world):
        self.world = world

    def keys(self):
        return [HashName(key) for key in self.world.kw]

    def __getitem__(self, key):
        return self.world.kw[str(key)]


WORLDS = []


class Finalised:
    """Cyclic garbage whose finaliser runs the action when a collection finds it."""

    def __init__(self, world):
        self.world = world
        self.cycle = self

    def __del__(self):
        if self.world.action is not None:
            self.world.run_action()


# A threshold that no call reaches by itself: the sweep sets the count so that the collection
# starts at the call's allocation number n.
THRESHOLD = 5000


def run_once(cls, trigger, action_name, descriptor, position):
    """One call under the trigger; (outcome, whether the action ran). A collection's trigger runs
    the action at the call's allocation number `position` (finaliser, callback) or at its
    collection number `position` (threshold 1)."""
    saved_threshold = gc.get_threshold()
    if position:
        # The world is made after a full collection, so that the collection of the youngest
        # objects that the sweep starts can free what the action drops.
        gc.set_threshold(THRESHOLD)
        gc.collect()
    w = World(cls, descriptor)
    WORLDS.append(w)
    w.trigger_kind = trigger
    keywords = action_name in KEYWORD_ACTIONS or trigger == "hash"
    if action_name in SHRINKING_ACTIONS:
        w.kw.update((fresh_text("x%d" % i), i) for i in range(20))
    if trigger == "eq" and keywords:
        w.kw = {EqName(key): value for key, value in w.kw.items()}
    elif trigger == "eq":
        w.target.__dict__[EqKey(w)] = 0
        # Without an entry of its own the lookup compares the key; the descriptor then records.
        w.target.__dict__.pop("append", None)

    starts = [0]

    def callback(phase, info):
        if phase == "start" and w.action is not None:
            starts[0] += 1
            if trigger == "callback" or starts[0] == position:
                w.run_action()

    if position and trigger != "threshold 1":
        if trigger == "finaliser":
            Finalised(w)
        w.padding = []
        while gc.get_count()[0] < THRESHOLD + 1 - position:
            w.padding.append([])
    if position and trigger != "finaliser":
        gc.callbacks.append(callback)
    if position and trigger == "threshold 1":
        gc.set_threshold(1)  # the count is above 1 already: the call's first allocation collects
    w.action = ACTIONS[action_name] if action_name is not None else None
    try:
        try:
            # The call is made here, not in a function of its own, so that the allocations of
            # the sweep are the call's.
            if not keywords:
                result = w.method(w.obj, w.route)
            elif trigger == "hash":
                result = w.method(**Keywords(w))
            else:
                result = w.method(**w.kw)
            outcome = ["result", repr(result), list(w.seen)]
        except Exception as exc:
            outcome = ["error", type(exc).__name__, str(exc)]
    finally:
        w.action = None
        if callback in gc.callbacks:
            gc.callbacks.remove(callback)
        gc.set_threshold(*saved_threshold)
        if "add_gke_export_routes" not in cls.__dict__:
            cls.add_gke_export_routes = w.method
        WORLDS.pop()
    return outcome, w.fired


def run_case(cls, case):
    """The outcomes of the case, in order: one for a trigger at a fixed point; for a collection's
    trigger, one per point of the call, until the call ends before the point; whether the action
    ran at each; whether the sweep ended in time."""
    trigger, action_name, descriptor = case["trigger"], case["action"], case["descriptor"]
    run_once(cls, trigger, None, descriptor, 0)  # makes the frames that later calls reuse
    if trigger not in COLLECTION_TRIGGERS:
        outcome, fired = run_once(cls, trigger, action_name, descriptor, 0)
        return {"outcomes": [outcome], "fired": [fired], "ended": True}
    outcomes, fired_list = [], []
    for position in range(1, MAX_POSITION + 1):
        outcome, fired = run_once(cls, trigger, action_name, descriptor, position)
        outcomes.append(outcome)
        fired_list.append(fired)
        if not fired:
            return {"outcomes": outcomes, "fired": fired_list, "ended": True}
    return {"outcomes": outcomes, "fired": fired_list, "ended": False}


def child_main(case):
    """Entry of the child interpreter: the case against both classes, as JSON."""
    import faulthandler
    faulthandler.enable()
    child_processes.report_json({name: run_case(implementation(name), case) for name in ("compiled", "pure")
                                 if name == "compiled" or not pure_crashes(case)})


def pure_crashes(case):
    """Whether the host itself crashes on the case with the pure class: 3.8's conversion of a
    keyword dictionary that a collection shrinks while it runs (docs/versions.md)."""
    if case["trigger"] not in COLLECTION_TRIGGERS:
        return False
    if case["action"] == "drop the extra keywords" and support.HOST.dict_handed_over:
        # Up to 3.8 the host's own names tuple of the shrunk dictionary, with its empty places,
        # stays among the tracked objects while the pure method runs, which reads it.
        return True
    return not support.HOST.survives_shrunk_keywords and case["action"] in SHRINKING_ACTIONS


# Where the host crashes with the pure class, the outcomes that the pure class has on every other
# version: an argument error when the walk finds the names the action dropped, else the route.
PURE_OUTCOMES_WHERE_THE_HOST_CRASHES = {
    "clear the keyword dictionary": [["argument error"]],
    "drop the extra keywords": [["argument error"], ["result", "None", ["r"]]],
}


# ---------------------------------------------------------------------------
# The table: every action under every trigger. A key's comparison in the attribute dictionary
# needs a descriptor without a set operation (one with it comes first); the descriptor's own
# trigger needs one with it (else the attribute dictionary comes first); the collections' triggers
# run with both. Re-typing a target whose classes have no `append` at all, from the comparison,
# ends in the message that names the old class.

Case = collections.namedtuple("Case", "trigger action descriptor")


def _cases():
    cases = [Case("eq", "re-type the target", "none")]
    for action in ACTIONS:
        cases.append(Case("eq", action, "non-data"))
        cases.append(Case("hash", action, "non-data"))
        if action not in SHRINKING_ACTIONS:  # binding fails before any get
            cases.append(Case("get", action, "data"))
        for descriptor in ("non-data", "data"):
            for trigger in COLLECTION_TRIGGERS:
                cases.append(Case(trigger, action, descriptor))
    return cases


CASES = _cases()


def case_label(case):
    return "%s from %s (%s descriptor)" % (case.action, case.trigger, case.descriptor)


# The host's message for a keyword that a keyword mapping repeats names the callable in the host's
# way, which differs between a function and the module's function objects (docs/versions.md).
HOST_MULTIPLE_VALUES = re.compile(r"^.+ got multiple values for keyword argument '(\w+)'$")


def normalized(outcome):
    """An argument error is the same outcome whatever its text (see the module's docstring)."""
    if outcome[0] == "error" and outcome[1] == "TypeError":
        repeated = HOST_MULTIPLE_VALUES.match(outcome[2])
        if repeated:
            return ["multiple values", repeated.group(1)]
        if ARGUMENT_ERROR.match(outcome[2]):
            return ["argument error"]
    return outcome


_results = {}


def run_case_in_child(case):
    try:
        return child_processes.run_in_child(child_main, dict(case._asdict()), timeout=CHILD_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "", "the child did not end within %d s" % CHILD_TIMEOUT


def setUpModule():
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        for case, result in zip(CASES, pool.map(run_case_in_child, CASES)):
            _results[case] = result


def tearDownModule():
    _results.clear()


class HostileReentrancyTest(support.CompiledTestCase):

    def test_every_case_gives_the_pure_class_outcomes_without_a_crash(self):
        for case in CASES:
            with self.subTest(case_label(case)):
                status, out, err = _results[case]
                self.assertEqual(status, 0, "the child failed:\n" + err[-4000:])
                report = json.loads(out)
                # Where the host crashes with the pure class, the module keeps the outcome it has
                # on every other version.
                compiled = report["compiled"]
                pure = report.get("pure") or {"ended": True, "fired": [True],
                                              "outcomes": PURE_OUTCOMES_WHERE_THE_HOST_CRASHES[case.action]}
                self.assertTrue(compiled["ended"] and pure["ended"])
                # The action ran during the call at least once; a collection's trigger only where
                # the host collects at the threshold (docs/versions.md).
                if support.HOST.collector_follows_threshold or case.trigger not in COLLECTION_TRIGGERS:
                    self.assertIn(True, compiled["fired"])
                got = sorted({json.dumps(normalized(o)) for o in compiled["outcomes"]})
                want = sorted({json.dumps(normalized(o)) for o in pure["outcomes"]})
                self.assertEqual(got, want)
                for outcome in compiled["outcomes"]:
                    if normalized(outcome) == ["argument error"]:
                        self.assertIn(outcome[2], MODULE_ARGUMENT_MESSAGES)

    def test_the_keyword_dictionary_emptied_during_its_conversion(self):
        # The walk finds no entry: the call binds nothing, as the host's call does.
        report = json.loads(_results[Case("callback", "clear the keyword dictionary", "non-data")][1])
        outcomes = report["compiled"]["outcomes"]
        # From 3.12 the host's merge of the ** dictionary into the call's own is made before any
        # collection can empty it: the call always sees every keyword.
        if support.HOST.shrunk_keywords_reach_the_call:
            self.assertIn(["error", "TypeError", MODULE_ARGUMENT_MESSAGES[0]], outcomes)
        self.assertIn(["error", "TypeError", MODULE_ARGUMENT_MESSAGES[2]], outcomes)


# ---------------------------------------------------------------------------
# Objects of an execution that failed late outlive it: when only the store of `__test__` fails,
# the class stays in the module's dictionary. A later execution that fails early must leave that
# class failing exactly as before, its entries still reading the switch of the runtime-support
# module that its own execution found: the later one fails at the lookup of that module (a key of
# sys.modules whose hash is the module's name and whose comparison raises), or at each of its
# allocations in turn. One child each; the kept class side by side with the pure one.

class Collide:
    """A key with the hash of a name, whose comparison raises."""

    def __init__(self, name):
        self.hash = hash(name)

    def __hash__(self):
        return self.hash

    def __eq__(self, other):
        raise KeyError("compared with %r" % (other,))


def failure_of(cls):
    """The outcome of a failing call of the class: exception type, message and module entries."""
    try:
        cls.get_gke_export_routes()
    except Exception as exc:
        return [type(exc).__name__, str(exc), support.module_entries(exc)]
    return ["no error"]


def globals_made(module):
    """Whether the module's dictionary holds `RouteInfo` and `__test__` (its text keys alone: a
    colliding key's comparison would raise)."""
    names = [key for key in module.__dict__ if type(key) is str]
    return ["RouteInfo" in names, "__test__" in names]


def execution_outcome(module):
    """"ok", or the exception type of a failed execution of the module."""
    import _imp
    try:
        _imp.exec_dynamic(module)
    except Exception as exc:
        return type(exc).__name__
    return "ok"


# Allocation numbers are searched no further.
ALLOCATION_LIMIT = 3000


def padding_that_fills(spec):
    """The number of keys that leave a fresh module's dictionary full once execution has added
    `__builtins__` and `RouteInfo`: the store of `__test__` then allocates a larger table."""
    import _imp
    for count in range(40):
        probe = _imp.create_dynamic(spec).__dict__
        for key in ["__builtins__", "RouteInfo"] + ["padding%d" % i for i in range(count)]:
            probe[key] = None
        size = sys.getsizeof(probe)
        probe["__test__"] = None
        if sys.getsizeof(probe) != size:
            return count
    raise AssertionError("no padding fills the dictionary")


def late_failure_by_allocation(spec, padding, n):
    """A first execution whose allocation number n fails: (outcome, class kept, `__test__` set)."""
    import _imp
    import _testcapi
    module = _imp.create_dynamic(spec)
    for i in range(padding):
        module.__dict__["padding%d" % i] = None
    _testcapi.set_nomemory(n, n + 1)
    outcome = execution_outcome(module)
    _testcapi.remove_mem_hooks()
    return module, [outcome] + globals_made(module)


def later_execution_by_allocation(spec, kept, n):
    """In a forked process: a later execution whose allocation number n fails, then the kept
    class's failure, and its failure with the switch on."""
    import _imp
    import _testcapi
    module = _imp.create_dynamic(spec)
    _testcapi.set_nomemory(n, n + 1)
    outcome = execution_outcome(module)
    try:
        probe = bytearray(64)
        probe = bytearray(64)
        ahead = False
    except MemoryError:
        ahead = True
    _testcapi.remove_mem_hooks()
    probe = None
    after = failure_of(kept)
    sys.modules[support.RUNTIME_MODULE].cline_in_traceback = True
    return [outcome, ahead, after, failure_of(kept)]


def kept_class_child_main(later):
    import _imp
    import faulthandler
    faulthandler.enable()
    spec = support.extension_spec()
    pure = implementation("pure")
    report = {"pure": failure_of(pure)}
    if later == "collide":
        first = _imp.create_dynamic(spec)
        first.__dict__[Collide("__test__")] = 0
        report["first"] = [execution_outcome(first)] + globals_made(first)
    else:
        padding = padding_that_fills(spec)
        for n in range(ALLOCATION_LIMIT):
            trial = child_processes.run_forked(lambda: late_failure_by_allocation(spec, padding, n)[1],
                                               lambda text: ["harness", text], lambda status: ["crash", status])
            if trial == ["MemoryError", True, False]:
                break
        first, report["first"] = late_failure_by_allocation(spec, padding, n)
    kept = first.RouteInfo
    assert type(kept.__dict__["get_gke_export_routes"]) is not types.FunctionType
    runtime = sys.modules[support.RUNTIME_MODULE]
    report["before"] = failure_of(kept)
    if later == "collide":
        del sys.modules[support.RUNTIME_MODULE]
        sys.modules[Collide(support.RUNTIME_MODULE)] = None
        report["later"] = [[execution_outcome(_imp.create_dynamic(spec)), failure_of(kept)]]
        # The switch that the kept class's entries read is the one of the module its execution found.
        runtime.cline_in_traceback = True
        report["later"][0].append(failure_of(kept))
    else:
        report["later"] = []
        for n in range(ALLOCATION_LIMIT):
            trial = child_processes.run_forked(lambda: later_execution_by_allocation(spec, kept, n),
                                               lambda text: ["harness", True, text, None],
                                               lambda status: ["crash (wait status %d)" % status, True, None, None])
            report["later"].append([trial[0]] + trial[2:])
            if trial[1]:
                break
    child_processes.report_json(report)


LATER_CASES = collections.OrderedDict([
    ("a kept class after a later execution fails at a colliding key", "collide"),
    ("a kept class after a later execution fails at each allocation", "allocation"),
])


class KeptClassTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()

        def run(later):
            try:
                return child_processes.run_in_child(kept_class_child_main, later, timeout=CHILD_TIMEOUT)
            except subprocess.TimeoutExpired:
                return None, "", "the child did not end within %d s" % CHILD_TIMEOUT

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(LATER_CASES)) as pool:
            cls.results = dict(zip(LATER_CASES, pool.map(run, LATER_CASES.values())))

    def report(self, label):
        status, out, err = self.results[label]
        self.assertEqual(status, 0, "the child failed:\n" + err[-4000:])
        return json.loads(out)

    def test_a_kept_class_fails_as_before_a_later_execution(self):
        full = support.FULL_NAME_PREFIX + "get_gke_export_routes"
        message = "get_gke_export_routes() takes exactly 1 positional argument (0 given)"
        for label, first in (("a kept class after a later execution fails at a colliding key", "KeyError"),
                             ("a kept class after a later execution fails at each allocation", "MemoryError")):
            with self.subTest(label):
                report = self.report(label)
                # The first execution failed at its last step and left its class.
                self.assertEqual(report["first"], [first, True, False])
                self.assertEqual(report["before"], ["TypeError", message, [[full, 6]]])
                self.assertEqual(normalized(["error"] + report["before"][:2]), ["argument error"])
                self.assertEqual(normalized(["error"] + report["pure"][:2]), ["argument error"])
                self.assertIn(first, [later[0] for later in report["later"]])
                for outcome, after, switched in report["later"]:
                    if outcome.startswith("crash") and support.HOST.class_creation_crashes():
                        continue  # the host's own class creation (docs/versions.md), which ends the walk
                    self.assertIn(outcome, ("ok", first))
                    self.assertEqual(after, report["before"])
                    self.assertEqual(switched[:2], ["TypeError", message])
                    (name, line), = switched[2]
                    self.assertEqual([support.split_build_name(name)[0], line], [full, 6])
                    self.assertIsNotNone(support.split_build_name(name)[1], name)


if __name__ == "__main__":
    unittest.main()
