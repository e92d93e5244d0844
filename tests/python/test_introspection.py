"""The tools users point at the module: pydoc/help, inspect, asyncio, doctest, typing, pickle and copy."""

import asyncio
import collections
import copy
import doctest
import fractions
import functools
import inspect
import io
import os
import pickle
import pydoc
import typing
import unittest

from tests.python import support

SOURCE_PATH = support.SOURCE_PATH
FULL_NAME_PREFIX = support.FULL_NAME_PREFIX
# (name, parameters) of each method.
METHODS = [(method.name, list(method.parameters)) for method in support.METHODS]
PICKLERS = [("C pickle", pickle.dumps, pickle.loads),
            ("Python pickle", pickle._dumps, pickle._loads)]
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


class Point(collections.namedtuple("Point", "x y")):
    """A picklable route type of the test's own."""


class IntrospectionTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cls = cls.module.RouteInfo

    def method(self, name):
        return self.cls.__dict__[name]

    def test_help_and_pydoc_list_the_methods_with_signatures(self):
        out = io.StringIO()
        pydoc.Helper(output=out).help(self.cls)
        texts = {
            "help()": out.getvalue(),
            "render_doc": pydoc.render_doc(self.cls, renderer=pydoc.plaintext),
            "module page": pydoc.render_doc(self.module, renderer=pydoc.plaintext),
        }
        for what, text in texts.items():
            with self.subTest(what):
                self.assertIn("class RouteInfo(builtins.object)", text)
                lines = [line.strip(" |") for line in text.splitlines()]
                start = lines.index("Methods defined here:")
                listed = [line for line in lines[start + 1:start + 7] if line]
                self.assertEqual(listed, ["__init__(self)", "add_gke_export_routes(self, route)",
                                          "get_gke_export_routes(self)"], text)
        self.assertIn("NAME\n    tavro_gcp.res.RouteInfo\n", texts["module page"])
        html = pydoc.HTMLDoc().docclass(self.cls)
        self.assertIn("add_gke_export_routes</strong></a>(self, route)", html)

    def test_class_namespace_is_the_python_classs(self):
        # In the same order, and what the host's compiler adds (from 3.13) with the same values.
        pure = support.load_file("routeinfo_pure", os.path.join(support.package_dir(), SOURCE_PATH)).RouteInfo
        self.assertEqual(list(vars(self.cls)), list(vars(pure)))
        for name in support.HOST.class_source_names:
            with self.subTest(name):
                self.assertEqual(vars(self.cls)[name], vars(pure)[name])

    def test_signatures(self):
        instance = self.cls()
        for name, params in METHODS:
            with self.subTest(name):
                func = self.method(name)
                sig = inspect.signature(func)
                self.assertEqual(str(sig), "(%s)" % ", ".join(params))
                self.assertEqual(list(sig.parameters), params)
                for param in sig.parameters.values():
                    self.assertIs(param.kind, inspect.Parameter.POSITIONAL_OR_KEYWORD)
                    self.assertIs(param.default, inspect.Parameter.empty)
                    self.assertIs(param.annotation, inspect.Parameter.empty)
                self.assertIs(sig.return_annotation, inspect.Signature.empty)
                self.assertEqual(list(inspect.signature(getattr(instance, name)).parameters), params[1:])
                self.assertEqual(inspect.getfullargspec(func),
                                 inspect.FullArgSpec(params, None, None, None, [], None, {}))
                self.assertEqual(typing.get_type_hints(func), {})
                # Binding by keyword as a caller would.
                bound = sig.bind(**{p: p for p in params})
                self.assertEqual(bound.args, tuple(params))
                with self.assertRaises(TypeError):
                    sig.bind()
        self.assertEqual(str(inspect.signature(self.cls)), "()")
        self.assertEqual(typing.get_type_hints(self.cls), {})
        members = [name for name, _ in inspect.getmembers(self.cls, inspect.isroutine)
                   if name in dict(METHODS)]
        self.assertEqual(sorted(members), sorted(dict(METHODS)))

    def test_source_of_code_objects_and_traceback_frames(self):
        # The code objects carry the relative source path; it resolves from
        # the folder that holds the package, as the test's working folder does.
        self.assertTrue(os.path.exists(SOURCE_PATH), "the tests run from the project root")
        for method in support.METHODS:
            with self.subTest(method.name):
                code = self.method(method.name).__code__
                self.assertEqual(inspect.getsourcefile(code), SOURCE_PATH)
                self.assertEqual(inspect.getsource(code), support.method_source(method))
        # A debugger's or test runner's view of a failure inside the module.
        obj = self.cls()
        obj.gke_export_routes = ()
        try:
            obj.add_gke_export_routes(1)
        except AttributeError as e:
            frames = inspect.getinnerframes(e.__traceback__, context=1)
        last = frames[-1]
        self.assertEqual((last.filename, last.lineno, last.function),
                         (SOURCE_PATH, 10, FULL_NAME_PREFIX + "add_gke_export_routes"))
        self.assertEqual(last.code_context, ["        %s\n" % support.METHODS[2].body])

    def test_not_coroutine_functions(self):
        for name, _ in METHODS:
            for label, obj in (("class", self.method(name)), ("bound", getattr(self.cls(), name))):
                with self.subTest(name=name, via=label):
                    self.assertFalse(asyncio.iscoroutinefunction(obj))
                    self.assertFalse(inspect.iscoroutinefunction(obj))

    def test_doctest_finds_the_modules_tests(self):
        self.assertEqual(self.module.__test__, {})
        for exclude_empty in (True, False):
            with self.subTest(exclude_empty=exclude_empty):
                tests = doctest.DocTestFinder(exclude_empty=exclude_empty).find(self.module)
                self.assertEqual([t for t in tests if t.examples], [])
                if not exclude_empty:
                    self.assertIn(FULL_NAME_PREFIX + "add_gke_export_routes",
                                  [t.name for t in tests])
        # Tests placed in __test__ are found and run.
        self.module.__test__["routes"] = (
            ">>> r = RouteInfo(); r.add_gke_export_routes(7); r.get_gke_export_routes()\n[7]\n")
        try:
            tests = doctest.DocTestFinder().find(self.module)
            self.assertEqual([t.name for t in tests], ["tavro_gcp.res.RouteInfo.__test__.routes"])
            runner = doctest.DocTestRunner(verbose=False)
            runner.run(tests[0], out=lambda text: None)
            self.assertEqual(runner.summarize(verbose=False), doctest.TestResults(0, 1))
        finally:
            del self.module.__test__["routes"]

    def routes_of_every_kind(self):
        other = self.cls()
        other.add_gke_export_routes("inner")
        shared = {"name": "shared"}
        return [
            None, 0, -1, 2 ** 100, 1.5, complex(1, 2), "route", "gke-\u00e9\u4e2d", b"\x00\xff",
            bytearray(b"ab"), (1, (2,)), [1, [2]], {"dest": "10.0.0.0/8", "hops": [1, 2]}, {1, 2},
            frozenset([3]), shared, shared, fractions.Fraction(1, 3), Point(1, 2),
            collections.OrderedDict(a=1), collections.deque([1, 2]),
            functools.partial(int, base=2), other, self.cls, self.cls.add_gke_export_routes, range(3),
        ]

    def check_copy(self, original, copied, routes):
        self.assertIs(type(copied), self.cls)
        self.assertIsNot(copied, original)
        got = copied.get_gke_export_routes()
        self.assertIs(type(got), list)
        self.assertIsNot(got, original.gke_export_routes)
        self.assertEqual(len(got), len(routes))
        for before, after in zip(routes, got):
            if isinstance(before, self.cls):
                self.assertIs(type(after), self.cls)
                self.assertEqual(after.get_gke_export_routes(), before.get_gke_export_routes())
            elif isinstance(before, functools.partial):
                self.assertEqual((after.func, after.args, after.keywords),
                                 (before.func, before.args, before.keywords))
            else:
                self.assertEqual(type(after), type(before))
                self.assertEqual(after, before)
        self.assertIs(got[15], got[16], "a route held twice is one object after the copy")
        self.assertIs(got[-3], self.cls, "the class comes back by reference")
        self.assertIs(got[-2], self.cls.add_gke_export_routes)
        # The copy is a working instance of its own.
        copied.add_gke_export_routes("more")
        self.assertEqual(got[-1], "more")
        self.assertEqual(len(original.gke_export_routes), len(routes))

    def test_pickle_and_deepcopy_round_trip_instances(self):
        for how in [(name, proto) for name, _, _ in PICKLERS for proto in PROTOCOLS] + [("deepcopy", None)]:
            with self.subTest(how=how):
                original = self.cls()
                routes = self.routes_of_every_kind()
                for route in routes:
                    original.add_gke_export_routes(route)
                original.add_gke_export_routes(original)  # an instance that holds itself
                if how[0] == "deepcopy":
                    copied = copy.deepcopy(original)
                else:
                    dumps, loads = {n: (d, l) for n, d, l in PICKLERS}[how[0]]
                    copied = loads(dumps(original, how[1]))
                self.assertIs(copied.gke_export_routes[-1], copied)
                del copied.gke_export_routes[-1]
                del original.gke_export_routes[-1]
                self.check_copy(original, copied, routes)

    def test_pickle_keeps_other_collections_and_shallow_copy_shares(self):
        original = self.cls()
        original.gke_export_routes = collections.deque(["a"])
        for proto in PROTOCOLS:
            with self.subTest(proto=proto):
                copied = pickle.loads(pickle.dumps(original, proto))
                self.assertEqual(copied.gke_export_routes, collections.deque(["a"]))
                copied.add_gke_export_routes("b")
                self.assertEqual(list(copied.get_gke_export_routes()), ["a", "b"])
        self.assertEqual(list(original.gke_export_routes), ["a"])
        shallow = copy.copy(original)
        self.assertIs(shallow.gke_export_routes, original.gke_export_routes)
        deleted = self.cls()
        del deleted.gke_export_routes
        copied = pickle.loads(pickle.dumps(deleted))
        self.assertFalse(hasattr(copied, "gke_export_routes"))
        with self.assertRaises(AttributeError):
            copied.get_gke_export_routes()

    def test_function_objects_and_bound_methods_pickle_by_reference(self):
        for name, _ in METHODS:
            func = self.method(name)
            self.assertIs(copy.copy(func), func)
            self.assertIs(copy.deepcopy(func), func)
            self.assertIs(copy.deepcopy([func])[0], func)
            for picklename, dumps, loads in PICKLERS:
                for proto in PROTOCOLS:
                    with self.subTest(name=name, pickler=picklename, proto=proto):
                        data = dumps(func, proto)
                        self.assertIn(b"RouteInfo", data)
                        self.assertIs(loads(data), func)
        instance = self.cls()
        instance.add_gke_export_routes("r")
        for proto in PROTOCOLS:
            with self.subTest(bound=proto):
                method = pickle.loads(pickle.dumps(instance.add_gke_export_routes, proto))
                self.assertIs(method.__func__, self.method("add_gke_export_routes"))
                method("s")
                self.assertEqual(method.__self__.get_gke_export_routes(), ["r", "s"])
        self.assertEqual(instance.get_gke_export_routes(), ["r"])
        self.assertIs(pickle.loads(pickle.dumps(self.cls)), self.cls)


if __name__ == "__main__":
    unittest.main()
