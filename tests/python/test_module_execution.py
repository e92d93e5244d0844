"""Execution of the module: its globals, the class and code objects it builds, the refusal or
no-op of a second execution, its registration under the full name, and what failed executions
leave behind. Every case that changes the module's process-wide state runs in a child."""

import _imp
import _testcapi
import builtins
import ctypes
import importlib
import importlib.machinery
import importlib.util
import inspect
import sys
import types
import unittest

from tests.python import child_processes, support
from tests.python.child_processes import report_json, run_forked
from tests.python.support import exercise, extension_spec, module_definition
from tests.python.support import METHOD_NAMES, settled

NAME = support.MODULE_NAME
# Optimised, new locals; the host adds "no free variables" itself.
FLAGS = support.HOST.code_flags
REFUSAL = "Module 'RouteInfo' has already been imported. Re-initialisation is not supported."


# ---------------------------------------------------------------------------
# Run in child interpreters, by name.

def namespace_and_class():
    module = support.load_compiled()
    spec = module.__spec__
    cls = module.RouteInfo
    report_json({
        "names": sorted(vars(module)),
        "builtins": module.__builtins__ is builtins,
        "__test__": [type(module.__test__).__name__, module.__test__],
        "module": [module.__name__, module.__doc__, module.__package__],
        "file is origin": module.__file__ == spec.origin,
        "loader is the spec's": module.__loader__ is spec.loader,
        "registered": sys.modules[NAME] is module,
        "class": [type(cls) is type, cls.__bases__ == (object,), cls.__name__, cls.__qualname__,
                  cls.__module__, cls.__doc__],
        "class names": sorted(cls.__dict__),
        "functions": [[f.__qualname__, f.__module__, f.__globals__ is vars(module)]
                      for f in (cls.__dict__[name] for name in METHOD_NAMES)],
    })


def second_execution():
    module = support.load_compiled()
    cls = module.RouteInfo
    module.RouteInfo = "replaced"
    del module.__test__
    module.added = 1
    status = _imp.exec_dynamic(module)
    report_json({
        "status": status,
        "RouteInfo": module.RouteInfo,
        "has __test__": "__test__" in vars(module),
        "added": module.added,
        "registered": sys.modules[NAME] is module,
        "works": exercise(cls),
    })


def execution_of_another_module_object():
    spec = extension_spec()
    first = importlib.util.module_from_spec(spec)
    second = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(first)
    cls = first.RouteInfo
    try:
        spec.loader.exec_module(second)
    except BaseException as exc:
        refusal = [type(exc).__name__, str(exc)]
    else:
        refusal = None
    report_json({
        "distinct": first is not second,
        "refusal": refusal,
        "second_names": sorted(k for k in vars(second) if not k.startswith("__") or k == "__builtins__"),
        "first_class": first.RouteInfo is cls,
        "first_test": first.__test__,
        "registered": sys.modules.get(NAME) is first,
        "again": _imp.exec_dynamic(first),  # 0: success
        "created_again": _imp.create_dynamic(spec) is first,
        "imported": support.load_compiled() is first,
        "works": exercise(cls),
    })


def made_under_another_name(present):
    definition, from_def_and_spec = module_definition()
    exec_def = ctypes.pythonapi.PyModule_ExecDef
    exec_def.argtypes = [ctypes.py_object, ctypes.c_void_p]
    exec_def.restype = ctypes.c_int
    occupant = types.ModuleType("occupant")
    if present:
        sys.modules[NAME] = occupant
    module = from_def_and_spec(definition, importlib.machinery.ModuleSpec("elsewhere.Renamed", None), 1013)
    status = exec_def(module, definition)
    cls = module.RouteInfo
    registered = sys.modules.get(NAME)
    report_json({
        "status": status,
        "name": module.__name__,
        "registered": "module" if registered is module else "occupant" if registered is occupant else None,
        "modules": [cls.__module__] + [cls.__dict__[m].__module__ for m in METHOD_NAMES],
        "works": exercise(cls),
    })


# Repeated failures of the execution, each a single failing allocation at allocation number n,
# must leave sys.getallocatedblocks() flat, and a clean execution afterwards must work.
#
# Attempts are only comparable once the first-time work is done (making the function type
# ready, interning the names, registering the module), so the child first finds (in forked
# processes) an n whose first attempt fails after the names exist, makes that attempt itself,
# and then probes each n from that state in a forked process of its own.
INIT = support.INIT_NAME
REPEATS = 12
LIMIT = 3000


def _in_fork(func, n):
    return run_forked(lambda: func(n), lambda text: {"crash": text}, lambda status: {"crash": "status %d" % status})


def _entry_name(exc):
    return next((code.co_name for code, _ in support.traceback_frames(exc) if code.co_name.startswith(INIT)), None)


def _attempt(n):
    # The failure site's entry name, None for a failure before the names exist, "ok" for success.
    # The traceback is walked in _entry_name, so that it forms no cycle with this frame.
    module = _imp.create_dynamic(_walk_spec)
    site = "ok"
    _testcapi.set_nomemory(n, n + 1)
    try:
        _imp.exec_dynamic(module)
    except MemoryError as exc:
        _testcapi.remove_mem_hooks()
        site = _entry_name(exc)
    except BaseException:
        _testcapi.remove_mem_hooks()
        raise
    _testcapi.remove_mem_hooks()
    return site


def _probe(n):
    # Attempts until two in a row fail at the same site, then REPEATS more that are measured.
    # A failed class creation leaves cycles for the collector, so the measurement collects; a
    # collection refills the interpreter's free lists, which moves the failing allocation of the
    # next attempt, so the warm-up makes such an attempt too, and the measured attempts meet only
    # sites whose traceback entries (and their cached code objects) exist already.
    sites = [_attempt(n)]
    while len(sites) < 8 and sites[-1] not in (None, "ok") and (len(sites) < 2 or sites[-1] != sites[-2]):
        sites.append(_attempt(n))
    stable = len(sites) >= 2 and sites[-1] == sites[-2] and sites[-1] not in (None, "ok")
    repeated = [None] * REPEATS
    growth = None
    if stable:
        settled()
        sites.append(_attempt(n))
        settled()
        before = sys.getallocatedblocks()
        for i in range(REPEATS):
            repeated[i] = _attempt(n)
        settled()
        growth = sys.getallocatedblocks() - before
    module = _imp.create_dynamic(_walk_spec)
    _imp.exec_dynamic(module)
    return {"first": sites[0], "warm_sites": sites if stable else [], "repeated": repeated if stable else [],
            "growth": growth, "works": exercise(module.RouteInfo)}


_walk_spec = None


def failure_walk():
    global _walk_spec
    _walk_spec = extension_spec()
    # Build lines in the entries' names tell the failure sites apart.
    runtime = types.ModuleType(support.RUNTIME_MODULE)
    runtime.cline_in_traceback = True
    sys.modules[support.RUNTIME_MODULE] = runtime
    warm = None
    for n in range(LIMIT):
        site = _in_fork(_attempt, n)
        if site not in (None, "ok"):
            warm = n
            assert _attempt(n) == site
            break
    probes = []
    if warm is not None:
        successes = 0
        for n in range(LIMIT):
            result = _in_fork(_probe, n)
            probes.append(result)
            successes = successes + 1 if result.get("first") == "ok" else 0
            if successes == 20:
                break
    report_json({"warm": warm, "probes": probes})


class ModuleGlobalsTest(support.CompiledTestCase):

    def test_module_namespace_and_class_as_imported(self):
        # A child, for the module and class as the first import leaves them: another import after
        # a removal from sys.modules gives the module a new spec, and a copy or pickle of an
        # instance stores __slotnames__ in the class.
        result = child_processes.run_in_child_json(self, namespace_and_class)
        self.assertEqual(result, {
            "names": sorted(["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__",
                             "__builtins__", "RouteInfo", "__test__"]),
            "builtins": True,
            "__test__": ["dict", {}],
            "module": [NAME, None, "tavro_gcp.res"],
            "file is origin": True,
            "loader is the spec's": True,
            "registered": True,
            "class": [True, True, "RouteInfo", "RouteInfo", NAME, None],
            "class names": sorted(["__module__", "__doc__", "__dict__", "__weakref__"] + list(METHOD_NAMES)
                                  + list(support.HOST.class_source_names)),
            "functions": [["RouteInfo." + name, NAME, True] for name in METHOD_NAMES],
        })

    def test_code_objects(self):
        funcs = {name: self.module.RouteInfo.__dict__[name] for name in METHOD_NAMES}
        codes = {name: func.__code__ for name, func in funcs.items()}
        for name, varnames, firstlineno, _, _ in support.METHODS:
            argcount = len(varnames)
            with self.subTest(method=name):
                code = codes[name]
                self.assertIs(funcs[name].__code__, code, "the function makes a new code object per read")
                self.assertEqual(
                    (code.co_argcount, code.co_kwonlyargcount, code.co_nlocals, code.co_stacksize,
                     code.co_flags, code.co_varnames, code.co_name, code.co_filename, code.co_firstlineno),
                    (argcount, 0, argcount, support.HOST.code_stacksize, FLAGS, varnames, name, support.SOURCE_PATH,
                     firstlineno))
                if support.HOST.code_qualname:
                    self.assertEqual(code.co_qualname, "RouteInfo." + name)
                self.assertEqual((code.co_code, code.co_lnotab), (support.HOST.code_bytes, b""))
                self.assertEqual((code.co_consts, code.co_names, code.co_freevars, code.co_cellvars),
                                 ((), (), (), ()))
                # Names are the interpreter's interned text objects.
                for text in (code.co_name,) + code.co_varnames:
                    self.assertIs(sys.intern(text), text)
        if support.HOST.varnames_kept:
            self.assertIs(codes["__init__"].co_varnames, codes["get_gke_export_routes"].co_varnames)
        else:
            self.assertEqual(codes["__init__"].co_varnames, codes["get_gke_export_routes"].co_varnames)
        self.assertIs(codes["__init__"].co_filename, codes["add_gke_export_routes"].co_filename)
        self.assertIs(codes["get_gke_export_routes"].co_filename, codes["add_gke_export_routes"].co_filename)


class ModuleExecutionTest(support.CompiledTestCase):

    def test_second_execution_of_the_module_changes_nothing(self):
        result = child_processes.run_in_child_json(self, second_execution)
        self.assertEqual(result, {"status": 0, "RouteInfo": "replaced", "has __test__": False, "added": 1,
                                  "registered": True, "works": True})

    def test_execution_of_another_module_object_is_refused(self):
        result = child_processes.run_in_child_json(self, execution_of_another_module_object)
        self.assertEqual(result, {
            "distinct": True, "refusal": ["RuntimeError", REFUSAL], "second_names": [], "first_class": True,
            "first_test": {}, "registered": True, "again": 0, "created_again": True, "imported": True,
            "works": True})

    def test_module_made_under_another_name_registers_the_full_name(self):
        for present, registered in ((False, "module"), (True, "occupant")):
            with self.subTest(key_present=present):
                result = child_processes.run_in_child_json(self, made_under_another_name, present)
                self.assertEqual(result, {"status": 0, "name": "elsewhere.Renamed", "registered": registered,
                                          "modules": [NAME] * 4, "works": True})

    def test_failed_executions_release_what_they_made(self):
        if support.HOST.class_creation_crashes():
            # The walk would end in the host's own class creation (docs/versions.md): that fault
            # is what this version shows instead, without the module.
            self.assertIn("crash", _in_fork(lambda _: support.class_creation_walk(), 0))
            return
        result = child_processes.run_in_child_json(self, failure_walk)
        self.assertIsNotNone(result["warm"], "no allocation failure after the names were built")
        usable = set()
        for n, probe in enumerate(result["probes"]):
            with self.subTest(allocation=n):
                self.assertNotIn("crash", probe)
                self.assertTrue(probe["works"], "a clean execution after failures does not work: %r" % probe)
                # Only failures at sites met before the measurement compare like with like.
                sites = set(probe["repeated"])
                if sites and None not in sites and "ok" not in sites and sites <= set(probe["warm_sites"]):
                    usable.update((n, site) for site in sites)
                    allowed = 4 + support.HOST.blocks_per_failed_execution * len(probe["repeated"])
                    self.assertLessEqual(probe["growth"], allowed, "blocks grew over %d failed executions at %s"
                                         % (len(probe["repeated"]), sorted(sites)))
        # The walk must have reached several failure sites after the names exist.
        self.assertGreaterEqual(len(usable), 5, usable)
        self.assertGreaterEqual(len({site for _, site in usable}), 4, usable)


if __name__ == "__main__":
    unittest.main()
