"""Child interpreters that create and execute the module by hand: the helpers their functions
call, and the parent's way of running such a function and reading its JSON report."""

import ctypes
import importlib.machinery
import importlib.util
import json

from tests.python import support


def report(value):
    """The child's result: one line of JSON on standard output."""
    print(json.dumps(value))


def extension_spec():
    """The import system's spec of the module, which must name the compiled extension."""
    spec = importlib.util.find_spec(support.MODULE_NAME)
    assert isinstance(spec.loader, importlib.machinery.ExtensionFileLoader), spec
    return spec


def module_definition():
    """(definition, from_def_and_spec): the module's definition, the address that
    PyInit_RouteInfo returns, and PyModule_FromDefAndSpec2(definition, spec, API version)
    through ctypes."""
    library = ctypes.PyDLL(extension_spec().origin)
    library.PyInit_RouteInfo.restype = ctypes.c_void_p
    definition = library.PyInit_RouteInfo()
    from_def_and_spec = support.api_function("PyModule_FromDefAndSpec2")
    from_def_and_spec.argtypes = [ctypes.c_void_p, ctypes.py_object, ctypes.c_int]
    from_def_and_spec.restype = ctypes.py_object
    return definition, from_def_and_spec


def exercise(cls):
    """Whether an instance of the class takes a route and gives it back."""
    obj = cls()
    obj.add_gke_export_routes("r")
    return obj.get_gke_export_routes() == ["r"]


def run_json(test, function, *args):
    """Runs function(*args) in a child (support.run_in_child); the last line of the child's
    output, as JSON."""
    rc, out, err = support.run_in_child(function, *args)
    test.assertEqual(rc, 0, "child failed:\n" + err)
    return json.loads(out.strip().splitlines()[-1])
