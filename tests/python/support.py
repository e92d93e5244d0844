"""Helpers shared by the test suites: the compiled module (imported, or created and executed by
hand), its methods and traceback entries, the build-line switch, the table of its operations, the
test's own objects (routes, errors), loading a file as a module, and the build folder.
Child processes are in child_processes.py."""

import collections
import functools
import gc
import importlib
import importlib.machinery
import importlib.util
import os
import re
import shutil
import sys
import sysconfig
import types
import unittest

MODULE_NAME = "tavro_gcp.res.RouteInfo"
SOURCE_PATH = "tavro_gcp/res/RouteInfo.py"
EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")
PROJECT_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BACKEND_DIR = os.path.join(PROJECT_ROOT, "backend")
# The names of the module's traceback entries: a method's full name, or the import's.
FULL_NAME_PREFIX = "tavro_gcp.res.RouteInfo.RouteInfo."
INIT_NAME = "init tavro_gcp.res.RouteInfo"
# With the build-line switch on, an entry's name ends in " (<build source>:<line>)".
BUILD_SOURCE_NAME = "build/tavro_gcp/res/RouteInfo.cpp"
RUNTIME_MODULE = "_tavro_runtime"
SWITCH = "cline_in_traceback"
# Set to anything but "" or "0" before the first import, the package imports the Python class
# instead of the compiled module (tavro_gcp/res/__init__.py).
NO_EXTENSIONS = "TAVRO_GCP_NO_EXTENSIONS"
# Code that prints the file and the loader's type of the module that the import gives, as JSON.
WHICH_MODULE = ("import json, tavro_gcp.res.RouteInfo as m; "
                "print(json.dumps([m.__file__, type(m.__spec__.loader).__name__]))")

# The methods of the source path: name, parameters, the line of the `def`, the line of the body,
# and the body's Python source.
Method = collections.namedtuple("Method", "name parameters line body_line body")
METHODS = (
    Method("__init__", ("self",), 3, 4, "self.gke_export_routes = []"),
    Method("get_gke_export_routes", ("self",), 6, 7, "return self.gke_export_routes"),
    Method("add_gke_export_routes", ("self", "route"), 9, 10, "self.gke_export_routes.append(route)"),
)
METHOD_NAMES = tuple(method.name for method in METHODS)
# The method defined at each line of the source path, for its own line and its body's.
METHOD_AT_LINE = {line: method.name for method in METHODS for line in (method.line, method.body_line)}


def method_source(method):
    """The method's lines in the source path, as inspect.getsource reads them."""
    return "    def %s(%s):\n        %s\n" % (method.name, ", ".join(method.parameters), method.body)


# ---------------------------------------------------------------------------
# What the host decides differently from one version to the next, where a suite sees it: one row
# per version, as docs/versions.md lists them, and one for 3.13's free-threaded build (3.13t). Each
# module is built for the interpreter that runs the suite, so the running version picks the row;
# what differs within a minor version is keyed by the running patch release (sys.version_info[:3]),
# or asked of the running interpreter, never assumed from the minor version.

HostRules = collections.namedtuple("HostRules", [
    "version",              # (major, minor)
    "free_threaded",        # whether the host runs threads at once, without the global lock (3.13t)
    "vectorcall",           # whether the host calls the function type through vectorcall (from 3.8)
    "code_flags",           # co_flags of a method's code object: CO_NOFREE only up to 3.10
    "code_stacksize",       # co_stacksize of a method's code object: from 3.11 1, the byte code's need
    "code_bytes",           # co_code of a method's code object: from 3.11 the host's raising code
    "code_run_error",       # what a Python function made from a method's code object raises when called
    "code_qualname",        # whether a code object has co_qualname (the method's qualified name)
    "varnames_kept",        # whether co_varnames is the tuple the code object was made with (to 3.10)
    "tb_lasti",             # tb_lasti of a traceback entry of the module
    "frame_is_the_hosts",   # from 3.11: an entry's frame has no f_back, its line is its code's
    "dict_handed_over",     # whether f(**d) hands d itself to the call (up to 3.8), not a merged copy
    "no_storage_suffix",    # what a failed attribute store on an object without storage adds
    "mismatch_version",     # a version text of another minor version, and the minor it names
    "code_cache_runs",      # runs of a code object before the host makes its cache (3.8-3.10)
    "block_noise",          # allocated blocks that the host's caches move in a measured loop
    "warm_up_calls",        # calls before a loop's allocations settle (from 3.11 the host specialises)
    "class_creation_crashes",  # a function: whether a class creation that meets a failed allocation can crash
    "entry_frame_lookups",  # names that the host looks up, failing if the lookup fails, when it makes an entry's frame
    "blocks_per_failed_execution",  # blocks that stay after each failed execution of the module: up to
                                    # two on 3.13t (measured the same with the module as it was before
                                    # it ran without the lock; where the host keeps them is not known)
    "collector_follows_threshold",  # whether a collection starts once the tracked allocations pass the
                                    # threshold (3.13t's collector runs far less often: not at threshold 1)
    "failed_import_lock_crashes",  # 3.13: an import after one whose module lock could not be made can crash
    "calls_allocate_frames",  # up to 3.10 a call of Python code allocates its frame object (from 3.11
                              # the frame lives in the host's own stack until something asks for it)
    "frame_exit_drops_exception",  # from 3.11: leaving a frame that a traceback holds drops the pending
                                   # error when the caller's frame object cannot be made (SystemError;
                                   # a debug build's assertion ends the process)
    "survives_shrunk_keywords",  # whether the host survives a ** dictionary shrunk in its conversion
    "shrunk_keywords_reach_the_call",  # whether a ** dictionary emptied by a collection reaches the call
    "class_source_names",   # what the host's compiler adds to a class's namespace (from 3.13)
    "inline_attributes",    # from 3.11 an instance keeps its attributes inline: the append lookup reads them
                            # through the host, where a failing key comparison beside a get raises
])


def class_creation_walk():
    """type() alone, with each of its first allocations failing in turn: a host whose own class
    creation cannot survive a failed allocation ends the process here, with no module involved."""
    import _testcapi
    for n in range(200):
        namespace = {"__module__": "m", "__qualname__": "X", "f": lambda self: None, "g": lambda self: None}
        _testcapi.set_nomemory(n, n + 1)
        try:
            type("X", (), namespace)
        except MemoryError:
            pass
        _testcapi.remove_mem_hooks()
    return "ok"


@functools.lru_cache(maxsize=None)
def _class_creation_crashes():
    """Whether this interpreter's own class creation ends the process when one of its first
    allocations fails (class_creation_walk, in a child): 3.13.0 does, 3.13.15 does not, and the
    patch release between that mended it is not known here, so the running interpreter is asked."""
    try:
        import _testcapi  # noqa: F401  (the walk needs it)
    except ImportError:
        return False
    pid = os.fork()
    if pid == 0:
        try:
            # A crash's report is not this run's.
            os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
            class_creation_walk()
        finally:
            os._exit(0)
    _, status = os.waitpid(pid, 0)
    return status != 0


def _raising_byte_code():
    """The byte code that the host gives its own empty code objects (from 3.11): raise AssertionError."""
    import dis
    return bytes([dis.opmap["RESUME"], 0, dis.opmap["LOAD_ASSERTION_ERROR"], 0, dis.opmap["RAISE_VARARGS"], 1])


FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def host_rules(version, free_threaded=False):
    v = tuple(version[:2])
    release = tuple(version[:3])
    import inspect
    return HostRules(
        version=v,
        free_threaded=free_threaded,
        vectorcall=v >= (3, 8),
        code_flags=inspect.CO_OPTIMIZED | inspect.CO_NEWLOCALS | (inspect.CO_NOFREE if v < (3, 11) else 0),
        code_stacksize=1 if v >= (3, 11) else 0,
        code_bytes=b"" if v < (3, 11) else _raising_byte_code(),
        code_run_error=SystemError if v < (3, 11) else AssertionError,
        code_qualname=v >= (3, 11),
        varnames_kept=v < (3, 11),
        tb_lasti=-1 if v <= (3, 9) else -2 if v == (3, 10) else 0 if v <= (3, 12) else 2,
        frame_is_the_hosts=v >= (3, 11),
        dict_handed_over=v < (3, 9),
        no_storage_suffix=" and no __dict__ for setting new attributes" if v >= (3, 13) else "",
        mismatch_version=("3.8.2 (fake)", "3.8") if v != (3, 8) else ("3.9.2 (fake)", "3.9"),
        code_cache_runs=1024 if (3, 8) <= v <= (3, 10) else 0,
        # 3.13t's count of allocated blocks moves by a few in a measured loop (2 fewer than the
        # 2000 tuples a loop kept, measured under the test interpreter of 3.13.15t).
        block_noise=8 if (3, 8) <= v <= (3, 10) or free_threaded else 0,
        warm_up_calls=2 if v < (3, 8) else 1100 if v < (3, 11) else 4000,
        class_creation_crashes=lambda: v == (3, 13) and _class_creation_crashes(),
        entry_frame_lookups=() if v < (3, 8) else ("__builtins__",) if v < (3, 12) else ("__builtins__", "__name__"),
        blocks_per_failed_execution=2 if free_threaded else 0,
        collector_follows_threshold=not free_threaded,
        # Measured on 3.13.0 and 3.13.15.
        failed_import_lock_crashes=release >= (3, 13, 0),
        calls_allocate_frames=v < (3, 11),
        frame_exit_drops_exception=release >= (3, 11, 0),
        survives_shrunk_keywords=v != (3, 8),
        shrunk_keywords_reach_the_call=v < (3, 12),
        class_source_names=("__firstlineno__", "__static_attributes__") if v >= (3, 13) else (),
        inline_attributes=v >= (3, 11),
    )


HOST = host_rules(sys.version_info, FREE_THREADED)
# The text of the version check's warning, for a runtime of the given minor version.
VERSION_MISMATCH = ("compile time Python version %d.%d of module 'tavro_gcp.res.RouteInfo' does not match "
                    "runtime version %%s" % HOST.version)


_BUILD_NAME = re.compile(r"^(?P<name>.*) \(" + re.escape(BUILD_SOURCE_NAME) + r":(?P<line>[0-9]+)\)$")


# A debug interpreter (Py_TRACE_REFS, which every Py_DEBUG build of 3.7 has) exports these C
# functions under names of their own.
TRACE_REFS = hasattr(sys, "getobjects")
_TRACE_REFS_NAMES = {"PyModule_Create2": "PyModule_Create2TraceRefs",
                     "PyModule_FromDefAndSpec2": "PyModule_FromDefAndSpec2TraceRefs"}


def api_function(name):
    """The interpreter's C function `name` from ctypes.pythonapi, under the name this
    interpreter exports it by."""
    import ctypes
    return getattr(ctypes.pythonapi, _TRACE_REFS_NAMES.get(name, name) if TRACE_REFS else name)


_object_call = []


def object_call(func, args, kwargs):
    """PyObject_Call itself: hands the positional tuple and the keyword dictionary to the callable
    as they are (to its tp_call, or its vectorcall with the dictionary's keys unchecked on 3.8),
    with nothing of the interpreter's call syntax in between. The ctypes function is made once, so
    that a call allocates nothing of its own."""
    if not _object_call:
        import ctypes
        _object_call.append(ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object,
                                              ctypes.py_object)(("PyObject_Call", ctypes.pythonapi)))
    return _object_call[0](func, args, kwargs)


def build_dir():
    """This run's build folder: ROUTEINFO_BUILD_DIR (CTest sets it), else <project>/build."""
    return os.environ.get("ROUTEINFO_BUILD_DIR") or os.path.join(PROJECT_ROOT, "build")


def backend(name):
    """The build backend's module routeinfo_build.<name>, whose helpers the suites share: the
    entries of CMakeCache.txt (cmake_driver), a module file's needs (elf_tags), the interpreter's
    module file and tags (interpreter), the package's file list (tree)."""
    if BACKEND_DIR not in sys.path:
        sys.path.append(BACKEND_DIR)
    return importlib.import_module("routeinfo_build." + name)


def cmake_cache(build):
    """The entries of <build>/CMakeCache.txt as a name -> value dict."""
    return backend("cmake_driver").cmake_cache(build)


def cmake_command():
    """The cmake that configured this run's build folder, else the one on PATH."""
    cache = os.path.join(build_dir(), "CMakeCache.txt")
    command = cmake_cache(build_dir()).get("CMAKE_COMMAND") if os.path.exists(cache) else None
    return command or shutil.which("cmake") or "cmake"


def load_file(name, path):
    """The module that the file at `path` makes when executed under `name` (a Python source or
    an extension file: the import system picks the loader); it is not entered in sys.modules."""
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def load_compiled():
    """Import tavro_gcp.res.RouteInfo and check that it is the compiled extension.

    Raises AssertionError when the import found anything else (for instance
    the pure-Python RouteInfo.py). Returns the module.
    """
    module = importlib.import_module(MODULE_NAME)
    path = getattr(module, "__file__", None) or ""
    if not path.endswith(EXT_SUFFIX):
        switch = os.environ.get(NO_EXTENSIONS)
        raise AssertionError("%s comes from %r, not from a %s file%s" % (
            MODULE_NAME, path, EXT_SUFFIX, " (%s is set to %r)" % (NO_EXTENSIONS, switch) if switch else ""))
    loader = getattr(getattr(module, "__spec__", None), "loader", None)
    if not isinstance(loader, importlib.machinery.ExtensionFileLoader):
        raise AssertionError("%s was loaded by %r, not by an ExtensionFileLoader" % (MODULE_NAME, loader))
    method = module.RouteInfo.__dict__["add_gke_export_routes"]
    if type(method) is types.FunctionType:
        raise AssertionError("RouteInfo.add_gke_export_routes is a Python function")
    return module


def traceback_frames(exc):
    """(code object, line) of each entry of `exc`'s traceback, innermost last; none for exc None."""
    found = []
    tb = exc.__traceback__ if exc is not None else None
    while tb is not None:
        found.append((tb.tb_frame.f_code, tb.tb_lineno))
        tb = tb.tb_next
    return found


def module_frames(exc):
    """(code object, line) of each traceback entry of the module in `exc`'s traceback, innermost
    last; none for exc None."""
    return [(code, line) for code, line in traceback_frames(exc) if code.co_filename == SOURCE_PATH]


def module_entries(exc):
    """(function name, line) of each traceback entry of the module in `exc`'s traceback,
    innermost last; none for exc None."""
    return [(code.co_name, line) for code, line in module_frames(exc)]


def split_build_name(name):
    """(name, build line) of an entry name that ends in a build line; (name, None) otherwise."""
    match = _BUILD_NAME.match(name)
    if match is None:
        return name, None
    return match.group("name"), int(match.group("line"))


def raised(call, error=BaseException):
    """The exception, with its traceback, that call() raises; AssertionError when it raises none or
    one that is not an `error`."""
    try:
        call()
    except error as exc:
        return exc
    raise AssertionError("%r raised no %s" % (call, error.__name__))


def set_switch(value):
    """Sets the build-line switch of the runtime-support module; None removes it."""
    runtime = sys.modules[RUNTIME_MODULE]
    if value is None:
        runtime.__dict__.pop(SWITCH, None)
    else:
        setattr(runtime, SWITCH, value)


_ABSENT = object()


def keep_switch(test):
    """Puts the build-line switch back as it is now when `test` ends: its value, or its absence.
    Returns the runtime-support module."""
    runtime = sys.modules[RUNTIME_MODULE]
    saved = runtime.__dict__.get(SWITCH, _ABSENT)

    def restore():
        if saved is _ABSENT:
            runtime.__dict__.pop(SWITCH, None)
        else:
            setattr(runtime, SWITCH, saved)

    test.addCleanup(restore)
    return runtime


class Truthy:
    """A `cline_in_traceback` value that needs a truth test."""

    def __bool__(self):
        return True


class BrokenTruth:
    """A `cline_in_traceback` value whose truth test raises."""

    def __bool__(self):
        raise RuntimeError("no truth")


# The states of the build-line switch, as set_switch takes them.
SWITCH_VALUES = collections.OrderedDict([
    ("absent", None),
    ("False", False),
    ("True", True),
    ("truthy object", Truthy()),
    ("truth test raising", BrokenTruth()),
])


def settled():
    """Empties the caches that keep references and blocks for a while (the type-attribute cache
    holds the names it looked up; which names stay depends on the hash seed) and collects, so
    that readings of reference counts and allocated blocks taken after it compare."""
    sys._clear_type_cache()
    gc.collect()


# Targets of the routes attribute besides list itself.
class ListSubclass(list):
    """A list subclass that keeps list's append."""


class ListSubclassWithAppend(list):
    """A list subclass with an append of its own, written in Python."""

    def append(self, item):
        list.append(self, item)


class NoAppend:
    """An object without append."""


# ---------------------------------------------------------------------------
# The module's operations: one table for the workloads of the leak, fault-sweep, thread and
# valgrind runs and for the traceback checks.

class KnownError(Exception):
    """The error that the tests' own Python hooks raise (a keyword name's comparison, a truth
    test, a property, an append), so that a test can tell it from any error of the module."""


class Raiser:
    """Raises a new KnownError each time and remembers the last one, so that identity can be checked."""

    def __init__(self):
        self.last = None

    def fail(self, *args):
        exc = self.last = KnownError(*args)
        raise exc


RAISER = Raiser()


class RaisingKey(str):
    """A keyword name whose equality test raises: binding's lookup of that parameter fails."""

    def __eq__(self, other):
        RAISER.fail("eq", str(self))

    __hash__ = str.__hash__


class Key(str):
    """A keyword name of a text subtype: binding compares it through its own equality."""

    def __eq__(self, other):
        return str.__eq__(self, other)

    __hash__ = str.__hash__


class LockedSetattr:
    def __setattr__(self, name, value):
        RAISER.fail("setattr", name)


class RaisingRoutes:
    @property
    def gke_export_routes(self):
        RAISER.fail("read")


class RaisingAppend:
    def append(self, route):
        RAISER.fail("append")


class Route:
    """A route of its own: its reference count and weak references are not shared."""
    __slots__ = ("__weakref__",)


def fresh_text(text):
    """An equal text object that is not the interned one."""
    return "".join(list(text))


# Makers of the routes attribute's value, by name.
TARGETS = collections.OrderedDict([
    ("list", list),
    ("list with room", lambda: [1, 2, 3]),  # capacity 4: the in-place store
    ("list subclass", lambda: ListSubclass([1])),
    ("list subclass with append", lambda: ListSubclassWithAppend([1])),
    ("deque", lambda: collections.deque([1])),
    ("no append", NoAppend),
    ("tuple", lambda: (1,)),
    ("append raises", RaisingAppend),
])
# The targets that take a route.
APPENDING_TARGETS = ("list", "list with room", "list subclass", "list subclass with append", "deque")


class Setup:
    """The objects an operation works on: the class, an instance whose routes are `target`, a
    route, keyword dictionaries with fresh (not interned) names, and an instance without routes."""

    def __init__(self, module, target="list", obj=None):
        self.cls = module.RouteInfo
        self.obj = module.RouteInfo() if obj is None else obj
        self.target = TARGETS[target]() if obj is None else obj.gke_export_routes
        self.obj.gke_export_routes = self.target
        self.route = object()
        self.keys = [fresh_text("self"), fresh_text("route")]
        self_key, route_key = self.keys
        self.kw_route = {route_key: self.route}
        self.kw_self = {self_key: self.obj}
        self.kw_both = {self_key: self.obj, route_key: self.route}
        self.kw_both_reversed = {route_key: self.route, self_key: self.obj}
        self.kw_unexpected = {route_key: self.route, fresh_text("x"): 1}
        self.kw_subtype = {Key("self"): self.obj, Key("route"): self.route}
        self.bare = module.RouteInfo()
        del self.bare.gke_export_routes


# label; kind: add, get, init, new, or fail; call(setup); the error of a failing operation; the
# source line of its traceback entry (None: it has none); its failure site (operations of one site
# share a build line, other sites have other lines); the target it needs.
Operation = collections.namedtuple("Operation", "label kind call error line site target")


def _op(label, kind, call, error=None, line=None, site=None, target="list"):
    return Operation(label, kind, call, error, line, site, target)


OPERATIONS = [
    _op("add through the instance", "add", lambda s: s.obj.add_gke_export_routes(s.route)),
    _op("add through the instance, keyword", "add", lambda s: s.obj.add_gke_export_routes(route=s.route)),
    _op("add through the instance, keyword dict", "add", lambda s: s.obj.add_gke_export_routes(**s.kw_route)),
    _op("add through the instance, empty keyword dict", "add", lambda s: s.obj.add_gke_export_routes(s.route, **{})),
    _op("add through the class", "add", lambda s: s.cls.add_gke_export_routes(s.obj, s.route)),
    _op("add through the class, keywords", "add", lambda s: s.cls.add_gke_export_routes(**s.kw_both)),
    _op("add through the class, keywords reversed", "add",
        lambda s: s.cls.add_gke_export_routes(**s.kw_both_reversed)),
    _op("add through the class, positional and keyword", "add",
        lambda s: s.cls.add_gke_export_routes(s.obj, **s.kw_route)),
    _op("add through the class, keyword subtype", "add", lambda s: s.cls.add_gke_export_routes(**s.kw_subtype)),
    _op("get through the instance", "get", lambda s: s.obj.get_gke_export_routes()),
    _op("get through the class", "get", lambda s: s.cls.get_gke_export_routes(s.obj)),
    _op("get through the class, keyword", "get", lambda s: s.cls.get_gke_export_routes(**s.kw_self)),
    _op("__init__ through the instance", "init", lambda s: s.obj.__init__()),
    _op("__init__ through the class", "init", lambda s: s.cls.__init__(s.obj)),
    _op("__init__ through the class, keyword", "init", lambda s: s.cls.__init__(**s.kw_self)),
    _op("instance creation", "new", lambda s: s.cls()),
    # __init__: arguments (line 3) and body (line 4)
    _op("RouteInfo(1)", "fail", lambda s: s.cls(1), TypeError, 3, "init count"),
    _op("__init__ through the instance, one argument", "fail", lambda s: s.obj.__init__(1), TypeError, 3,
        "init count"),
    _op("RouteInfo.__init__()", "fail", lambda s: s.cls.__init__(), TypeError, 3, "init count"),
    _op("RouteInfo(x=1)", "fail", lambda s: s.cls(x=1), TypeError, 3, "init remaining"),
    _op("__init__, self lookup raises", "fail", lambda s: s.cls.__init__(**{RaisingKey("self"): s.obj}),
        KnownError, 3, "init self lookup"),
    _op("__init__ on an int", "fail", lambda s: s.cls.__init__(5), AttributeError, 4, "init store"),
    _op("__init__, setattr raises", "fail", lambda s: s.cls.__init__(LockedSetattr()), KnownError, 4, "init store"),
    # get_gke_export_routes: arguments (line 6) and body (line 7)
    _op("get through the class, no argument", "fail", lambda s: s.cls.get_gke_export_routes(), TypeError, 6,
        "get count"),
    _op("get through the instance, one argument", "fail", lambda s: s.obj.get_gke_export_routes(1), TypeError, 6,
        "get count"),
    _op("get through the instance, keyword self", "fail", lambda s: s.obj.get_gke_export_routes(**s.kw_self),
        TypeError, 6, "get remaining"),
    _op("get, self lookup raises", "fail", lambda s: s.cls.get_gke_export_routes(**{RaisingKey("self"): s.obj}),
        KnownError, 6, "get self lookup"),
    _op("get on an int", "fail", lambda s: s.cls.get_gke_export_routes(1), AttributeError, 7, "get read"),
    _op("get without the attribute", "fail", lambda s: s.bare.get_gke_export_routes(), AttributeError, 7,
        "get read"),
    _op("get, property raises", "fail", lambda s: s.cls.get_gke_export_routes(RaisingRoutes()), KnownError, 7,
        "get read"),
    # add_gke_export_routes: arguments (line 9) and body (line 10)
    _op("add through the instance, no argument", "fail", lambda s: s.obj.add_gke_export_routes(), TypeError, 9,
        "add count"),
    _op("add through the instance, two arguments", "fail", lambda s: s.obj.add_gke_export_routes(1, 2), TypeError,
        9, "add count"),
    _op("add through the class, only route", "fail", lambda s: s.cls.add_gke_export_routes(**s.kw_route),
        TypeError, 9, "add count"),
    _op("add through the class, only self", "fail", lambda s: s.cls.add_gke_export_routes(**s.kw_self),
        TypeError, 9, "add route missing"),
    _op("add through the instance, route twice", "fail",
        lambda s: s.obj.add_gke_export_routes(s.route, **s.kw_route), TypeError, 9, "add remaining"),
    _op("add through the instance, unexpected keyword", "fail",
        lambda s: s.obj.add_gke_export_routes(**s.kw_unexpected), TypeError, 9, "add remaining"),
    _op("add through the instance, keywords route and self", "fail",
        lambda s: s.obj.add_gke_export_routes(**s.kw_both), TypeError, 9, "add remaining"),
    _op("add, self lookup raises", "fail",
        lambda s: s.cls.add_gke_export_routes(**{RaisingKey("self"): s.obj, "route": 1}), KnownError, 9,
        "add self lookup"),
    _op("add, route lookup raises", "fail", lambda s: s.obj.add_gke_export_routes(**{RaisingKey("route"): 1}),
        KnownError, 9, "add route lookup"),
    # The host refuses a keyword name that is not text before the module runs: no entry.
    _op("add, keyword that is not text", "fail", lambda s: s.cls.add_gke_export_routes(s.obj, **{1: 2}),
        TypeError),
    _op("add on an int", "fail", lambda s: s.cls.add_gke_export_routes(1, 2), AttributeError, 10, "add read"),
    _op("add without the attribute", "fail", lambda s: s.bare.add_gke_export_routes(s.route), AttributeError, 10,
        "add read"),
    _op("add, property raises", "fail", lambda s: s.cls.add_gke_export_routes(RaisingRoutes(), 2), KnownError,
        10, "add read"),
    _op("add to an object without append", "fail", lambda s: s.obj.add_gke_export_routes(s.route),
        AttributeError, 10, "add append", "no append"),
    _op("add to an object without append, keywords", "fail", lambda s: s.cls.add_gke_export_routes(**s.kw_both),
        AttributeError, 10, "add append", "no append"),
    _op("add to a tuple", "fail", lambda s: s.obj.add_gke_export_routes(s.route), AttributeError, 10,
        "add append", "tuple"),
    _op("add to a tuple, keywords", "fail", lambda s: s.cls.add_gke_export_routes(**s.kw_both), AttributeError, 10,
        "add append", "tuple"),
    _op("add, append raises", "fail", lambda s: s.obj.add_gke_export_routes(s.route), KnownError, 10,
        "add append", "append raises"),
]


def expected_entry(op):
    """(name, line) of the entry that the failing operation's traceback ends in, or None."""
    if op.line is None:
        return None
    return FULL_NAME_PREFIX + METHOD_AT_LINE[op.line], op.line


def on_targets(op, targets=APPENDING_TARGETS):
    """A successful add on each of the targets."""
    return [op._replace(target=target) for target in targets]


def op_label(op):
    return op.label if op.target == "list" else "%s [%s]" % (op.label, op.target)


def package_dir():
    """The folder on sys.path that holds the imported tavro_gcp package."""
    import tavro_gcp
    return os.path.dirname(os.path.dirname(os.path.abspath(tavro_gcp.__file__)))


def extension_spec():
    """The import system's spec of the module, which must name the compiled extension."""
    spec = importlib.util.find_spec(MODULE_NAME)
    assert isinstance(spec.loader, importlib.machinery.ExtensionFileLoader), spec
    return spec


def module_definition():
    """(definition, from_def_and_spec): the module's definition, the address that
    PyInit_RouteInfo returns, and PyModule_FromDefAndSpec2(definition, spec, API version)
    through ctypes, for creating the module by hand."""
    import ctypes
    library = ctypes.PyDLL(extension_spec().origin)
    library.PyInit_RouteInfo.restype = ctypes.c_void_p
    definition = library.PyInit_RouteInfo()
    from_def_and_spec = api_function("PyModule_FromDefAndSpec2")
    from_def_and_spec.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_int]
    from_def_and_spec.restype = ctypes.py_object
    return definition, from_def_and_spec


def exercise(cls):
    """Whether an instance of the class takes a route and gives it back."""
    obj = cls()
    obj.add_gke_export_routes("r")
    return obj.get_gke_export_routes() == ["r"]


class CompiledTestCase(unittest.TestCase):
    """Base class of the suites: `self.module` is the compiled extension; the class fails to set
    up when the import finds anything else.

    A suite that defines its own setUpClass calls super().setUpClass() first.
    """

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.module = load_compiled()
