"""The three function objects of RouteInfo: attributes, binding, weak references and the
collector, as interpreted code sees them. Their code objects are checked in test_module_execution,
their signatures, coroutine checks and pickling in test_introspection."""

import gc
import json
import os
import re
import sys
import types
import unittest
import weakref

from tests.python import child_processes, support

MODULE = support.MODULE_NAME
# The older attribute names: func_<x> reads and writes what __<x>__ does.
ALIAS_NAMES = ("func_name", "func_doc", "func_code", "func_globals", "func_closure", "func_defaults",
               "func_dict")


def aliases(func):
    """(alias, double-underscore name) of every func_ attribute the function type has."""
    return [(name, "__%s__" % name[len("func_"):]) for name in dir(type(func)) if name.startswith("func_")]


class FunctionObjectTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cls = cls.module.RouteInfo
        cls.funcs = {name: cls.cls.__dict__[name] for name in support.METHOD_NAMES}

    def each(self):
        for name in support.METHOD_NAMES:
            with self.subTest(method=name):
                yield name, self.funcs[name]

    def test_is_the_module_own_function_type(self):
        kinds = {type(f) for f in self.funcs.values()}
        self.assertEqual(len(kinds), 1)
        kind = kinds.pop()
        self.assertIsNot(kind, types.FunctionType)
        self.assertIsNot(kind, types.BuiltinFunctionType)
        names = list(support.METHOD_NAMES)
        self.assertEqual([key for key in self.cls.__dict__ if key in names], names)

    def test_class_access_gives_the_namespace_object(self):
        class Sub(self.cls):
            pass
        for name, func in self.each():
            self.assertIs(getattr(self.cls, name), func)
            self.assertIs(getattr(self.cls, name), getattr(self.cls, name))
            self.assertIs(getattr(Sub, name), func)
            self.assertIs(func.__get__(None, self.cls), func)

    def test_instance_access_gives_a_new_bound_method(self):
        obj = self.cls()
        other = self.cls()
        for name, func in self.each():
            first = getattr(obj, name)
            second = getattr(obj, name)
            self.assertIs(type(first), types.MethodType)
            self.assertIsNot(first, second)
            self.assertIs(first.__self__, obj)
            self.assertIs(first.__func__, func)
            self.assertIs(getattr(other, name).__self__, other)
            direct = func.__get__(obj, self.cls)
            self.assertIs(type(direct), types.MethodType)
            self.assertIs(direct.__self__, obj)

    def test_bound_methods_call_with_the_instance_first(self):
        obj = self.cls()
        routes = obj.gke_export_routes
        self.assertIsNone(obj.add_gke_export_routes("r1"))
        self.assertIs(obj.get_gke_export_routes(), routes)
        self.assertEqual(routes, ["r1"])
        self.assertIsNone(obj.__init__())
        self.assertEqual(obj.get_gke_export_routes(), [])
        self.assertEqual(routes, ["r1"])

    def test_instance_attribute_hides_the_method(self):
        obj = self.cls()
        other = self.cls()
        for name, func in self.each():
            marker = object()
            setattr(obj, name, marker)
            self.assertIs(obj.__dict__[name], marker)
            self.assertIs(getattr(obj, name), marker)
            self.assertIs(getattr(other, name).__func__, func)
            self.assertIs(getattr(self.cls, name), func)
            delattr(obj, name)
            self.assertIs(getattr(obj, name).__func__, func)

    def test_name_is_interned_and_kept(self):
        for name, func in self.each():
            first = func.__name__
            self.assertEqual(first, name)
            self.assertIs(type(first), str)
            self.assertIs(sys.intern(first), first)
            self.assertIs(func.__name__, first)
            self.assertIs(func.func_name, first)

    def test_fixed_attributes(self):
        for name, func in self.each():
            self.assertEqual(func.__qualname__, "RouteInfo." + name)
            self.assertEqual(func.__module__, MODULE)
            self.assertIsNone(func.__doc__)
            self.assertIs(func.__globals__, self.module.__dict__)
            self.assertIsNone(func.__closure__)
            self.assertIsNone(func.__defaults__)
            self.assertIsNone(func.__kwdefaults__)
            self.assertIs(func._is_coroutine, False)

    def test_aliases_read_and_write_what_their_double_underscore_names_do(self):
        for _, func in self.each():
            self.assertEqual(sorted(alias for alias, _ in aliases(func)), sorted(ALIAS_NAMES))
            for alias, dunder in aliases(func):
                self.assertIs(getattr(func, alias), getattr(func, dunder), alias)
        # What one name of a pair stores, the other reads (func_name and func_doc: below).
        func = self.funcs["get_gke_export_routes"]
        old = func.__dict__
        try:
            new = {"tag": 1}
            func.func_dict = new
            self.assertIs(func.__dict__, new)
        finally:
            func.__dict__ = old
        self.assertIs(func.func_dict, old)

    def test_dict_and_annotations_are_made_once_and_kept(self):
        for _, func in self.each():
            attrs = func.__dict__
            self.assertIs(type(attrs), dict)
            self.assertEqual(attrs, {})
            self.assertIs(func.__dict__, attrs)
            notes = func.__annotations__
            self.assertEqual(notes, {})
            self.assertIs(type(notes), dict)
            self.assertIs(func.__annotations__, notes)
            func.tag = "value"
            try:
                self.assertIs(func.__dict__, attrs)
                self.assertEqual(attrs, {"tag": "value"})
                self.assertEqual(func.tag, "value")
            finally:
                del func.tag
            self.assertEqual(attrs, {})
            self.assertFalse(hasattr(func, "tag"))

    def test_repr(self):
        for name, func in self.each():
            match = re.fullmatch(r"<function RouteInfo\.%s at 0x([0-9a-f]+)>" % re.escape(name), repr(func))
            self.assertIsNotNone(match, repr(func))
            self.assertEqual(int(match.group(1), 16), id(func))

    def test_weak_reference_while_alive(self):
        for _, func in self.each():
            ref = weakref.ref(func)
            self.assertIs(ref(), func)
            self.assertIs(weakref.ref(func), ref)

    def test_collector_sees_what_the_function_holds(self):
        for _, func in self.each():
            self.assertTrue(gc.is_tracked(func))
            attrs = func.__dict__
            notes = func.__annotations__
            referents = gc.get_referents(func)
            for held in (attrs, notes, func.__code__, func.__globals__):
                self.assertTrue(any(r is held for r in referents), type(held))

    def test_text_attribute_assignment(self):
        # (attribute, message for a value that is not text)
        cases = [
            ("__name__", "__name__ must be set to a string object"),
            ("func_name", "__name__ must be set to a string object"),
            ("__qualname__", "__qualname__ must be set to a string object"),
        ]
        func = self.funcs["get_gke_export_routes"]
        for attr, message in cases:
            with self.subTest(attr=attr):
                old = getattr(func, attr)
                try:
                    setattr(func, attr, "renamed")
                    self.assertEqual(getattr(func, attr), "renamed")
                    for bad in (None, 1, b"renamed"):
                        with self.assertRaises(TypeError) as caught:
                            setattr(func, attr, bad)
                        self.assertEqual(str(caught.exception), message)
                    with self.assertRaises(TypeError) as caught:
                        delattr(func, attr)
                    self.assertEqual(str(caught.exception), message)
                    self.assertEqual(getattr(func, attr), "renamed")
                finally:
                    setattr(func, attr, old)
                self.assertIs(getattr(func, attr), old)

    def test_qualname_assignment_shows_in_repr(self):
        func = self.funcs["get_gke_export_routes"]
        old = func.__qualname__
        try:
            func.__qualname__ = "Elsewhere.thing"
            self.assertTrue(repr(func).startswith("<function Elsewhere.thing at 0x"), repr(func))
        finally:
            func.__qualname__ = old
        self.assertTrue(repr(func).startswith("<function RouteInfo.get_gke_export_routes at 0x"))

    def test_doc_assignment(self):
        func = self.funcs["get_gke_export_routes"]
        try:
            func.__doc__ = "Routes."
            self.assertEqual(func.__doc__, "Routes.")
            self.assertEqual(func.func_doc, "Routes.")
            func.func_doc = 5
            self.assertEqual(func.__doc__, 5)
            del func.__doc__
            self.assertIsNone(func.__doc__)
        finally:
            func.__doc__ = None
        self.assertIsNone(func.__doc__)

    def test_dict_assignment(self):
        func = self.funcs["get_gke_export_routes"]
        old = func.__dict__
        try:
            new = {"tag": 1}
            func.__dict__ = new
            self.assertIs(func.__dict__, new)
            self.assertEqual(func.tag, 1)
            for bad in (None, [], 1, types.MappingProxyType({})):
                with self.assertRaises(TypeError):
                    func.__dict__ = bad
            with self.assertRaises(TypeError):
                del func.__dict__
            self.assertIs(func.__dict__, new)
        finally:
            func.__dict__ = old
        self.assertIs(func.__dict__, old)
        self.assertFalse(hasattr(func, "tag"))

    def test_annotations_assignment(self):
        func = self.funcs["get_gke_export_routes"]
        old = func.__annotations__
        try:
            new = {"return": list}
            func.__annotations__ = new
            self.assertIs(func.__annotations__, new)
            with self.assertRaises(TypeError):
                func.__annotations__ = [("return", list)]
            self.assertIs(func.__annotations__, new)
        finally:
            func.__annotations__ = old
        self.assertIs(func.__annotations__, old)

    def test_fixed_attributes_cannot_be_assigned(self):
        func = self.funcs["add_gke_export_routes"]
        for attr in ("__code__", "func_code", "__globals__", "func_globals", "__closure__",
                     "__defaults__", "__kwdefaults__", "_is_coroutine"):
            with self.subTest(attr=attr):
                before = getattr(func, attr)
                with self.assertRaises(AttributeError):
                    setattr(func, attr, None if before is not None else ())
                with self.assertRaises((AttributeError, TypeError)):
                    delattr(func, attr)
                self.assertIs(getattr(func, attr), before)
        obj = self.cls()
        obj.add_gke_export_routes(1)
        self.assertEqual(obj.gke_export_routes, [1])


class FunctionLifetimeTest(support.CompiledTestCase):
    """Freeing a function object, and running its code object, which only a child process can afford."""

    def test_weak_references_die_with_the_function_and_cycles_are_collected(self):
        rc, out, err = child_processes.run_in_child(function_lifetime)
        self.assertEqual((rc, out.strip()), (0, "done"), err)

    def test_a_function_made_from_a_method_code_object_raises_where_the_pure_one_runs(self):
        # What function-copy recipes and serialisers do: a Python function from the code object.
        rc, out, err = child_processes.run_in_child(functions_from_code_objects)
        self.assertGreaterEqual(rc, 0, "child died by signal %d: %s" % (-rc, err[-2000:]))
        self.assertEqual(rc, 0, err[-2000:])
        outcomes = json.loads(out.strip().splitlines()[-1])
        raised = support.HOST.code_run_error.__name__
        for name in support.METHOD_NAMES:
            with self.subTest(method=name):
                self.assertEqual(outcomes["pure"][name], "ran")
                self.assertEqual(outcomes["compiled"][name], raised)


# ---------------------------------------------------------------------------
# Run in a child interpreter, by name.

def functions_from_code_objects():
    """For each class and method: "ran", or the name of the exception that a Python function made
    from the method's code object raises."""
    import faulthandler
    faulthandler.enable()
    classes = {"compiled": support.load_compiled().RouteInfo,
               "pure": support.load_file("routeinfo_pure", os.path.join(support.PROJECT_ROOT,
                                                                        support.SOURCE_PATH)).RouteInfo}
    outcomes = {}
    for label, cls in classes.items():
        outcomes[label] = {}
        for method in support.METHODS:
            code = cls.__dict__[method.name].__code__
            args = [cls()] + ["route"] * (len(method.parameters) - 1)
            try:
                types.FunctionType(code, {})(*args)
                outcomes[label][method.name] = "ran"
            except Exception as exc:
                outcomes[label][method.name] = type(exc).__name__
    child_processes.report_json(outcomes)

def function_lifetime():
    RouteInfo = support.load_compiled().RouteInfo
    died = []

    # Freed by its reference count.
    func = RouteInfo.__dict__["add_gke_export_routes"]
    func.tag = object()
    func.__annotations__["route"] = object
    ref = weakref.ref(func, lambda r: died.append("add"))
    del RouteInfo.add_gke_export_routes
    del func
    assert ref() is None and died == ["add"], died

    # Kept alive only by a cycle through its own attribute dictionary.
    func = RouteInfo.__dict__["get_gke_export_routes"]
    func.me = func
    func.__annotations__["return"] = func
    ref = weakref.ref(func, lambda r: died.append("get"))
    del RouteInfo.get_gke_export_routes
    del func
    gc.collect()
    assert ref() is None and died == ["add", "get"], died

    obj = RouteInfo()
    assert obj.gke_export_routes == []
    print("done")

if __name__ == "__main__":
    unittest.main()
