"""Allocation faults at every point of every operation: the first import, and the operations of
the table in support.py (each method through an instance and through the class, with and without
keywords, the failing calls, instance creation, the `append` lookup on targets that are not lists,
and the traceback entries with the build-line switch absent, which the first entry turns off, and
on).

Child interpreters (three at once: the first import, and each half of the operations) walk
n = 0, 1, 2, ... for each operation in two modes: "single" makes only
allocation number n fail (`_testcapi.set_nomemory(n, n + 1)`), "from" makes every allocation from
number n on fail (`_testcapi.set_nomemory(n)`). Each n runs in a process forked from its child,
so that every trial starts from the same state (the same list capacities, an empty code-object
cache). A single-mode walk ends when the operation reaches its normal outcome while the failing
allocation is still ahead of it; a from-mode walk ends at the first n that gives the normal
outcome. At every n the trial must not crash, must end in the normal outcome or in a Python
exception that is a MemoryError or the operation's own error (never a SystemError), must leave
the routes list as it was or with the one route more, must give back every reference it took,
and must leave the module usable. The first import's failures must add their entry only once the
module's names exist, at the line of what was being made, and a later import must work.

A last walk in each half runs the method operations in one process without forking, on one shared
instance, and checks that its list holds exactly the routes of the trials that succeeded, in order.
"""

import builtins
import collections
import gc
import json
import os
import re
import sys
import unittest

from tests.python import child_processes, support
from tests.python.support import APPENDING_TARGETS, FULL_NAME_PREFIX, INIT_NAME, NoAppend, OPERATIONS, Setup

NAME = support.MODULE_NAME

# Walks stop here at the latest; each must reach its end well before (the test checks that).
METHOD_LIMIT = 400
IMPORT_LIMIT = 20000


def method_ops():
    """The operations of the table, two adds on every other target that takes a route, and a get
    of a deque.

    Left out: the keyword names whose Python equality raises. When looking up a Python `__eq__`
    fails, the host's comparison slot drops the error and compares the names as text, so that
    under a fault such a call binds and succeeds: a host quirk, not the module's.
    """
    ops = [op for op in OPERATIONS if not (op.site or "").endswith(" lookup")]
    for op in OPERATIONS:
        if op.label in ("add through the instance", "add through the class, keywords"):
            ops += support.on_targets(op, APPENDING_TARGETS[1:])
        elif op.label == "get through the instance":
            ops.append(op._replace(target="deque"))
    return ops


# "absent" is also the walk of "off": the first entry stores False.
SWITCH_STATES = ("absent", "on")


def set_switch(state):
    support.set_switch(None if state == "absent" else state == "on")


# A crash of the first import is the host's own on a host whose import or class creation can end
# the process when one of its allocations fails (docs/versions.md): there the walks record each
# crash and go on, and FirstImportTest.test_crashes_are_the_hosts shows each to happen the same
# way without the module.
def host_import_crashes():
    return support.HOST.failed_import_lock_crashes or support.HOST.class_creation_crashes()

# HOST_FRAME_EXIT. From 3.11 the host makes a frame's object only when something asks for it, and
# when it leaves a frame that a traceback holds, it makes the caller's frame object; if that
# allocation fails it drops the pending error (docs/versions.md, support.HOST.frame_exit_drops_exception),
# and the host then raises SystemError for the frame that returned without one. Each trial makes
# its own frame object first, so that its call returns to a frame that exists; what remains are
# the frames of Python code that the operation runs and that raises: the tests' hooks in a method
# call, the import system's code in the first import. Such a SystemError is the host's outcome
# when it names that code: raised in the hook's own frame ("error return without exception set",
# its callee's exit having dropped the error), or for the hook's function ("<function ...>
# returned NULL without setting an exception"), which returns to the host, not to the module.
HOOK_CODES = {
    support.RaisingRoutes.gke_export_routes.fget.__code__: "RaisingRoutes.gke_export_routes",
    support.LockedSetattr.__setattr__.__code__: "LockedSetattr.__setattr__",
    support.RaisingAppend.append.__code__: "RaisingAppend.append",
}
HOST_LOST_ERROR = "error return without exception set"
HOST_LOST_RESULT = re.compile(r"^<function (?P<name>[\w.<>]+) at 0x[0-9a-f]+> returned NULL without setting an exception$")
METHOD_QUALNAMES = {"RouteInfo." + name for name in support.METHOD_NAMES}
HOST_FRAME_EXIT_OUTCOME = "SystemError of the host's frame exit"
DEBUG_HOST = hasattr(sys, "gettotalrefcount")
HOST_FRAME_EXIT_ABORT = "assertion of the debug host's frame exit"


def host_frame_exit(exc, in_import):
    """Whether the SystemError is the host's frame exit dropping an error of Python code that the
    operation ran (see HOST_FRAME_EXIT)."""
    if not support.HOST.frame_exit_drops_exception or type(exc) is not SystemError:
        return False
    text = str(exc)
    match = HOST_LOST_RESULT.match(text)
    if match is not None:
        name = match.group("name")
        return name not in METHOD_QUALNAMES if in_import else name in HOOK_CODES.values()
    if text != HOST_LOST_ERROR:
        return False
    frames = support.traceback_frames(exc)
    if not frames:
        return False
    code = frames[-1][0]
    return code.co_filename.startswith("<frozen ") if in_import else code in HOOK_CODES


def entry_problem(op, exc, switch):
    """Why the traceback of the operation's own error lacks its entry, or None."""
    entries = support.module_entries(exc)
    expected = support.expected_entry(op)
    if expected is None:
        return None if not entries else "an entry where none belongs: %r" % entries
    if not entries:
        return "no entry"
    name, build_line = support.split_build_name(entries[-1][0])
    if entries[-1][1] != op.line:
        return "entry at line %d, not %d" % (entries[-1][1], op.line)
    if name != expected[0] or (build_line is None) != (switch != "on"):
        return "entry named %r" % entries[-1][0]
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
    s = Setup(module, op.target) if shared is None else shared(op)
    before_items = list(s.target) if op.target in APPENDING_TARGETS + ("tuple",) else None
    tracked = {"route": s.route, "obj": s.obj, "target": s.target, "self key": s.keys[0], "route key": s.keys[1]}
    counts = {name: sys.getrefcount(value) for name, value in tracked.items()}
    run = op.call
    # The trial's own frame object, made before the faults (see HOST_FRAME_EXIT below).
    sys._getframe()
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
    support.RAISER.last = None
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
        if host_frame_exit(error, False):
            outcome = HOST_FRAME_EXIT_OUTCOME
        elif isinstance(error, SystemError):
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
    if op.kind == "init" and outcome != "ok" and outcome != HOST_FRAME_EXIT_OUTCOME:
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
    return normal, ahead, outcome, problems, None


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
    sys._getframe()  # the trial's own frame object first (see HOST_FRAME_EXIT below)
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
    # What the failure left: the module's entries as (name, line, first line of the code), whether
    # the module had executed, and the switch after it.
    detail = {"n": n, "entries": [], "executed": False, "switch": None, "binding": {}, "outcome": outcome}
    if error is not None:
        # The import machinery reports a lock it could not allocate as a RuntimeError of its own.
        host_lock = type(error) is RuntimeError and str(error) == "can't allocate lock" and not support.module_entries(error)
        if host_frame_exit(error, True):
            outcome = HOST_FRAME_EXIT_OUTCOME
        elif type(error) is not MemoryError and not host_lock:
            problems.append("import failed with %s" % error_text(error))
        detail["entries"] = [[code.co_name, line, code.co_firstlineno] for code, line in support.module_frames(error)]
        left = sys.modules.get(NAME)
        # Executed: the module made its class. The import system can fail after that, as it puts
        # the module back into sys.modules (from 3.12 that store can allocate), and then drops it.
        detail["executed"] = (left is not None and hasattr(left, "RouteInfo")) or any(
            type(o) is type and o.__name__ == "RouteInfo" and o.__module__ == NAME for o in gc.get_objects())
        runtime = sys.modules.get(support.RUNTIME_MODULE)
        detail["switch"] = repr(getattr(runtime, support.SWITCH, "<absent>"))
        # What the import system does after a failed execution.
        sys.modules.pop(NAME, None)
    error = None
    try:
        module = importlib.import_module(NAME)
    except BaseException as exc:
        problems.append("import after a failed one: %s" % error_text(exc))
        return False, ahead, outcome, problems, detail
    if not module.__file__.endswith(support.EXT_SUFFIX):
        problems.append("imported %r" % module.__file__)
    # The argument errors of the method made at each line that the failure's entries name.
    for line in sorted(set(entry[1] for entry in detail["entries"]) & set(BINDING_FAILURES)):
        try:
            BINDING_FAILURES[line](module)
        except TypeError as exc:
            detail["binding"][str(line)] = support.module_entries(exc)
        else:
            problems.append("the binding failure for line %d did not fail" % line)
    check_usable(module, problems)
    return outcome == "ok", ahead, outcome, problems, detail if single else None


TWIN = "first import of the pure class"
PURE_NAME = os.path.splitext(os.path.basename(support.SOURCE_PATH))[0]


def pure_import_trial(n):
    """One trial of the pure class's first import (RouteInfo.py as a top-level module), as
    import_trial's single mode runs the module's, and a later import."""
    import importlib
    sys._getframe()
    gc.disable()
    _testcapi.set_nomemory(n, n + 1)
    error = None
    ahead = False
    try:
        importlib.import_module(PURE_NAME)
    except BaseException as exc:
        error = exc
    try:
        probe = bytearray(64)
        probe = bytearray(64)
    except MemoryError:
        ahead = True
    _testcapi.remove_mem_hooks()
    probe = None
    gc.enable()
    outcome = "ok" if error is None else type(error).__name__
    error = None
    sys.modules.pop(PURE_NAME, None)
    importlib.import_module(PURE_NAME)
    return outcome == "ok", ahead, outcome, [], None


# An argument error of the method defined at each line (1 has no method; __init__ stands in).
BINDING_FAILURES = {
    1: lambda m: m.RouteInfo(1),
    3: lambda m: m.RouteInfo(1),
    6: lambda m: m.RouteInfo().get_gke_export_routes(1),
    9: lambda m: m.RouteInfo().add_gke_export_routes(),
}


# What a forked trial writes to standard error (the host's messages, faulthandler's stack), kept
# for a crash's record: one file for the walking process, emptied before each trial.
_trial_stderr = []


def forked(function, in_import=False):
    """Runs function() in a forked process; its result, or a record of the crash. A crash that is
    the host's frame exit (HOST_FRAME_EXIT: a debug build's assertion ends the process) is that
    outcome instead."""
    if not _trial_stderr:
        import tempfile
        _trial_stderr.append(tempfile.TemporaryFile())
    errors = _trial_stderr[0]
    errors.seek(0)
    errors.truncate()

    def run():
        os.dup2(errors.fileno(), 2)
        return function()

    def crashed(status):
        errors.seek(0)
        text = errors.read().decode(errors="replace")
        if host_frame_exit_abort(status, text, in_import):
            return [False, False, HOST_FRAME_EXIT_ABORT, [], None]
        checked = DEBUG_HOST and (HOST_FRAME_EXIT_ASSERTION in text or HOST_RESULT_CHECK in text)
        return [False, False, "crash", ["%scrashed (wait status %d): %s" % (
            HOST_CHECK_CRASH if checked else "", status, text[:600])], None]

    return child_processes.run_forked(
        run, lambda text: [False, False, "harness", ["harness error: " + text], None], crashed)


# A debug build's checks that end the process where a release build raises the SystemError of
# HOST_FRAME_EXIT: the assertion at the frame's exit, the check of a call's result, and the check
# after a built-in type's slot
# (the error dropped earlier surfaces there as one left set); faulthandler's innermost frame after
# it.
HOST_FRAME_EXIT_ASSERTION = "_PyEval_EvalFrameDefault: Assertion `_PyErr_Occurred(tstate)' failed."
# In the first import the host's eval loop also meets its own state in other assertions (the
# value stack's level as a frame of the import system ends).
HOST_EVAL_ASSERTION = re.compile(r"_PyEval_EvalFrameDefault: Assertion `[^`']*' failed\.")
HOST_RESULT_CHECK = "Fatal Python error: _Py_CheckFunctionResult: a function returned NULL without setting an exception"
HOST_SLOT_CHECK = re.compile(r"_Py_CheckSlotResult: Slot \S+ of type (?P<type>\w+) succeeded with an exception set")
_INNERMOST = re.compile(r"most recent call first\):\n  File \"(?P<file>[^\"]*)\", line (?:\d+|\?\?\?) in (?P<name>\S+)")


def host_frame_exit_abort(status, text, in_import):
    """Whether the trial ended in the debug host's check for an error dropped at a frame's exit
    (HOST_FRAME_EXIT), in the same frames as the SystemError of a release build."""
    if not support.HOST.frame_exit_drops_exception or not os.WIFSIGNALED(status) or os.WTERMSIG(status) != 6:
        return False
    if HOST_RESULT_CHECK in text:
        # The check of a call's result, which a release build raises as the SystemError itself.
        line = re.search(r"^SystemError: (.*)$", text, re.MULTILINE)
        return line is not None and host_frame_exit(SystemError(line.group(1)), in_import)
    slot = HOST_SLOT_CHECK.search(text)
    evaluation = HOST_EVAL_ASSERTION.search(text)
    if HOST_FRAME_EXIT_ASSERTION in text:
        start = text.index(HOST_FRAME_EXIT_ASSERTION)
    elif in_import and evaluation is not None:
        start = evaluation.start()
    elif slot is not None and isinstance(getattr(builtins, slot.group("type"), None), type):
        start = slot.start()
    else:
        return False
    match = _INNERMOST.search(text[start:])
    if match is None:
        return False
    if in_import:
        return match.group("file").startswith("<frozen ")
    return any(match.group("name") == code.co_name and match.group("file") == code.co_filename for code in HOOK_CODES)


HOST_OUTCOMES = (HOST_FRAME_EXIT_OUTCOME, HOST_FRAME_EXIT_ABORT)
HOST_CHECK_CRASH = "in a debug host's check: "


def walk(label, mode, switch, trial, limit, host_crashes=False, host_at=()):
    """Walks n until the end condition of the mode; a record of the walk. With host_crashes, a
    crash is recorded (`crashes`) and the walk goes on: FirstImportTest shows each to be the
    host's own. host_at: the n at which the single mode's walk of the same operation met the
    host's frame exit (HOST_FRAME_EXIT); a "from" walk's crash in a debug host's check at or
    before such an n is the same outcome: every allocation from its n on fails, that one too, and
    the error that the check would name cannot even be made."""
    single = mode == "single"
    crashes = []
    met_host = []
    outcomes = collections.Counter()
    problems = []
    steps = 0
    ended = False
    last_n = 0
    details = []
    n = 0
    while n < limit:
        normal, ahead, outcome, found, detail = trial(n, single)
        if outcome == "crash" and found[0].startswith(HOST_CHECK_CRASH) and any(m >= n for m in host_at):
            outcome, found = HOST_FRAME_EXIT_ABORT, []
        if outcome in HOST_OUTCOMES:
            met_host.append(n)
        if detail is not None:
            details.append(detail)
        steps += 1
        last_n = n
        outcomes[outcome] += 1
        if outcome == "crash" and host_crashes:
            crashes.append([n, re.search(r"wait status \d+", found[0]).group()])
            n += 1
            continue
        problems += ["n=%d: %s" % (n, p) for p in found]
        if outcome in ("crash", "harness") or len(problems) > 20:
            break
        if normal and (ahead or not single):
            ended = True
            break
        n += 1
    return {"op": label, "mode": mode, "switch": switch, "steps": steps, "last_n": last_n, "ended": ended,
            "outcomes": dict(outcomes), "problems": problems, "details": details, "crashes": crashes,
            "host_at": met_host}


def shared_walk(module, ops, switch):
    """The method operations in this process, one trial after another, on one instance."""
    set_switch(switch)
    shared_obj = module.RouteInfo()
    shared_list = shared_obj.gke_export_routes
    trials = []
    problems = []

    def shared(op):
        s = Setup(module, obj=shared_obj)
        trials.append([op, s, None])
        return s

    for op in ops:
        if op.target != "list" or op.kind in ("init", "new"):
            continue
        # A debug host's check ends the process where a release host raises HOST_FRAME_EXIT's
        # SystemError: the hooks that raise run in forked trials only.
        if support.HOST.frame_exit_drops_exception and DEBUG_HOST and op.error is support.KnownError:
            continue
        for n in range(METHOD_LIMIT):
            normal, ahead, outcome, found, _ = method_trial(module, op, n, True, switch, shared)
            trials[-1][2] = outcome
            problems += ["%s, n=%d: %s" % (support.op_label(op), n, p) for p in found]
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
            "steps": len(trials), "last_n": 0, "ended": True, "outcomes": {}, "problems": problems, "details": [],
            "crashes": [], "host_at": []}


def freeze():
    """Every trial forks from the walking process and collects: the objects that exist before the
    walks are left out of the collections, which keeps a forked process from touching (and so
    copying) all of their memory."""
    gc.collect()
    gc.freeze()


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
        freeze()
        for switch in ("absent", "on"):
            if switch == "on":
                import types
                runtime = types.ModuleType(support.RUNTIME_MODULE)
                runtime.cline_in_traceback = True
                sys.modules[support.RUNTIME_MODULE] = runtime
            for mode in ("single", "from"):
                records.append(walk("first import", mode, switch,
                                    lambda n, single: forked(lambda: import_trial(n, single, switch), True),
                                    IMPORT_LIMIT, host_import_crashes()))
        if any(r["crashes"] for r in records):
            # The same walk without the module: the pure class's first import.
            sys.path.insert(0, os.path.dirname(os.path.join(support.PROJECT_ROOT, support.SOURCE_PATH)))
            records.append(walk(TWIN, "single", "absent", lambda n, single: forked(lambda: pure_import_trial(n)),
                                IMPORT_LIMIT, True))
    else:
        module = support.load_compiled()
        half = int(config["part"].split()[1])
        ops = method_ops()
        freeze()
        for op in ops[half::METHOD_HALVES]:
            switches = SWITCH_STATES if op.kind == "fail" else ("absent",)
            for switch in switches:
                set_switch(switch)
                host_at = ()
                for mode in ("single", "from"):
                    records.append(walk(support.op_label(op), mode, switch,
                                        lambda n, single: forked(lambda: method_trial(module, op, n, single, switch)),
                                        METHOD_LIMIT, host_at=host_at))
                    host_at = records[-1]["host_at"]
        # One shared-instance walk per half, each under one of the two switch states.
        records.append(shared_walk(module, ops, SWITCH_STATES[half]))
    child_processes.report_json(records)


_testcapi = None


# The walks run in children at once, one per part: the first import, and the method operations
# in two halves.
PARTS = ("import", "methods 0", "methods 1")
METHOD_HALVES = 2
SWEEP_TIMEOUT = 900
_children = {}


def setUpModule():
    for part in PARTS:
        _children[part] = child_processes.start_child(child_processes.child_code(child_main, {"part": part}))


def tearDownModule():
    for proc in _children.values():
        if proc.poll() is None:
            proc.kill()
        proc.communicate()
    _children.clear()


def run_sweep(part):
    status, out, err = child_processes.finish_child(_children[part], timeout=SWEEP_TIMEOUT)
    if status != 0:
        raise AssertionError("the sweep child failed (%d):\n%s" % (status, err[-4000:]))
    return json.loads(out)


def report(records, part):
    """The number of fault points walked per operation, and the outcomes met (the outcome table):
    on standard error, and in fault_sweep_<part>.txt of the build folder."""
    lines = ["fault points walked (single / from) and the outcomes met, on %s:" % sys.version.split()[0]]
    table = collections.OrderedDict()
    for r in records:
        key = "%s, switch %s" % (r["op"], r["switch"])
        row = table.setdefault(key, {"outcomes": set()})
        row[r["mode"]] = r["steps"]
        row["outcomes"].update(r["outcomes"])
    for key, row in table.items():
        lines.append("  %-70s %5s / %-5s %s" % (key, row.get("single", "-"), row.get("from", "-"),
                                              ", ".join(sorted(row["outcomes"]))))
    text = "\n".join(lines) + "\n"
    sys.stderr.write(text)
    build_dir = support.build_dir()
    if os.path.isdir(build_dir):
        with open(os.path.join(build_dir, "fault_sweep_%s.txt" % part), "w") as out:
            out.write(text)


def check_records(test, records, limit):
    problems = []
    for r in records:
        where = "%s (%s, switch %s)" % (r["op"], r["mode"], r["switch"])
        problems += ["%s: %s" % (where, p) for p in r["problems"]]
        if not r["ended"]:
            problems.append("%s: the walk did not end within %d" % (where, limit))
    test.assertEqual(problems, [], "\n".join(problems[:60]))


def compress(values):
    result = []
    for value in values:
        if not result or result[-1] != value:
            result.append(value)
    return result


class FirstImportTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        records = run_sweep("import")
        report(records, "import")
        cls.records = [r for r in records if r["op"] != TWIN]
        cls.twin = next((r for r in records if r["op"] == TWIN), None)
        # The single-mode walks' failures, by switch: the details of each failed import.
        cls.failures = {r["switch"]: [d for d in r["details"] if d["switch"] is not None]
                        for r in cls.records if r["mode"] == "single"}

    def test_walks_end_and_every_failure_is_an_allocation_failure(self):
        check_records(self, self.records, IMPORT_LIMIT)
        for r in self.records:
            # The import allocates: its walk passes many fault points, and most of them fail it.
            self.assertGreater(r["steps"], 100, r)
            self.assertGreater(r["outcomes"].get("MemoryError", 0), r["steps"] // 2, r)

    def test_crashes_are_the_hosts(self):
        # A crash of the first import happens where the host's own code fails on a failed
        # allocation (3.13: an import after a failed lock; 3.13.0: a function or class creation
        # too), and the pure class's first import, walked the same way without the module,
        # crashes the same way, with the same signals. The points move with the walking
        # process's state and with the name imported, so they are matched by their signal.
        crashes = [crash for r in self.records for crash in r["crashes"]]
        if not crashes:
            self.assertIsNone(self.twin)
            return
        self.assertTrue(host_import_crashes(), crashes)
        self.assertIsNotNone(self.twin)
        twin = self.twin["crashes"]
        self.assertTrue(twin, "the pure class's first import did not crash: the crashes are the module's: %r" % crashes)
        self.assertLessEqual({what for _, what in crashes}, {what for _, what in twin}, (crashes, twin))

    def test_entries_begin_once_the_names_exist(self):
        for switch, failures in self.failures.items():
            with self.subTest(switch=switch):
                phases = ["entry" if d["entries"] else "late" if d["executed"] else "early" for d in failures]
                if support.HOST.class_creation_crashes() and "entry" in phases:
                    # 3.13.0's failed allocations can leave its own state inconsistent (its crashes
                    # move with the walking process's state, and a failed dictionary resize can
                    # crash it later): there an entry can also come at a point before the names
                    # exist. The failures without an entry after the first entry must still be
                    # memory errors, and the order of the rest holds.
                    first = phases.index("entry")
                    stray = [d for d, phase in zip(failures[first:], phases[first:]) if phase == "early"]
                    self.assertEqual({d["outcome"] for d in stray} - {"MemoryError"}, set(), stray)
                    phases = phases[:first] + [phase for phase in phases[first:] if phase != "early"]
                self.assertIn(compress(phases), (["early", "entry"], ["early", "entry", "late"]), phases)
                self.assertGreater(phases.count("early"), 5)
                lines = []
                for d in failures:
                    if d["entries"]:
                        self.assertEqual(len(d["entries"]), 1, d)
                        name, line, first_line = d["entries"][0]
                        self.assertEqual(line, first_line)
                        lines.append(line)
                        if switch == "absent":
                            self.assertEqual(name, INIT_NAME)
                            self.assertEqual(d["switch"], "False")
                # The module table, constants and namespace (1), the three function objects
                # (3, 6, 9), then the class and the globals (1).
                self.assertEqual(compress(lines), [1, 3, 6, 9, 1], lines)

    def test_line_alone_is_the_key_while_the_switch_is_off(self):
        # A failed execution at line 3, 6 or 9 caches its code object under that line; the
        # argument errors of the method defined there reuse it, name and all.
        seen = set()
        for d in self.failures["absent"]:
            for line_text, entries in d["binding"].items():
                line = int(line_text)
                seen.add(line)
                with self.subTest(n=d["n"], line=line):
                    self.assertEqual(len(entries), 1, entries)
                    name, entry_line = entries[0]
                    method = support.METHOD_AT_LINE.get(line, "__init__")
                    self.assertEqual(entry_line, 3 if line == 1 else line)
                    # No method is defined at line 1: __init__ keeps its own name.
                    self.assertEqual(name, FULL_NAME_PREFIX + method if line == 1 else INIT_NAME)
        self.assertEqual(seen, {1, 3, 6, 9})

    def test_build_lines_keep_each_site_its_own_name(self):
        seen = set()
        source_line_of = {}
        for d in self.failures["on"]:
            if not d["entries"]:
                continue
            name, line, _ = d["entries"][0]
            name, build_line = support.split_build_name(name)
            self.assertEqual(name, INIT_NAME)
            self.assertIsNotNone(build_line, d)
            # A build line belongs to one failure site, and so to one source line.
            self.assertEqual(source_line_of.setdefault(build_line, line), line)
            for line_text, entries in d["binding"].items():
                seen.add(int(line_text))
                with self.subTest(n=d["n"], line=line_text):
                    self.assertEqual(len(entries), 1, entries)
                    method_name, method_build_line = support.split_build_name(entries[0][0])
                    method = support.METHOD_AT_LINE.get(int(line_text), "__init__")
                    self.assertEqual(method_name, FULL_NAME_PREFIX + method)
                    self.assertIsNotNone(method_build_line)
                    self.assertNotEqual(method_build_line, build_line)
        self.assertEqual(seen, {1, 3, 6, 9})
        self.assertEqual(set(source_line_of.values()), {1, 3, 6, 9})
        self.assertGreater(len(source_line_of), 4, "the import's failure sites share build lines")


class MethodSweepTest(support.CompiledTestCase):

    def test_methods(self):
        records = run_sweep("methods 0") + run_sweep("methods 1")
        report(records, "methods")
        check_records(self, records, METHOD_LIMIT)
        walked = {(r["op"], r["mode"], r["switch"]): r for r in records}
        # Calls with keywords allocate their argument block and names tuple: faults hit them.
        r = walked[("add through the class, keywords", "single", "absent")]
        self.assertGreater(r["outcomes"].get("MemoryError", 0), 1, r)
        # The calls that allocate nothing of the module's: up to 3.10 the operation's own Python
        # call allocates its frame object, which a fault fails; from 3.11 the frame lives in the
        # host's stack and the walk meets no failure at all (the rows of those calls differ from
        # 3.7's by that alone).
        for label in ("get through the instance", "get through the class", "__init__ through the instance"):
            r = walked[(label, "single", "absent")]
            self.assertEqual("MemoryError" in r["outcomes"], support.HOST.calls_allocate_frames, r)
        # A failing call with a cold cache makes a code object and a frame for its entry.
        for switch in SWITCH_STATES:
            r = walked[("add through the instance, no argument", "single", switch)]
            self.assertGreater(r["outcomes"].get("MemoryError", 0), 1, r)


if __name__ == "__main__":
    unittest.main()
