"""Binding of call arguments to the parameters of RouteInfo's methods.

Positional and keyword arguments, the exact TypeError messages (and their
table in docs/messages.md), the traceback entry that each binding failure
records at the method's definition line, and the allocations of the calling
layer.
"""

import functools
import os
import sys
import traceback
import unittest

from tests.python import child_processes, support
from tests.python.support import KnownError

SOURCE_PATH = support.SOURCE_PATH
PREFIX = support.FULL_NAME_PREFIX
INIT = PREFIX + "__init__"
GET = PREFIX + "get_gke_export_routes"
ADD = PREFIX + "add_gke_export_routes"


def call_slot(func, args, kwargs):
    return support.object_call(func, args, kwargs)


def with_dictionary(func, args, kwargs):
    """func(*args, **kwargs) with this very dictionary: where f(**d) merges d into a dictionary of
    its own, which compares keys of equal hash, PyObject_Call hands it over as it is."""
    if support.HOST.dict_handed_over:
        return func(*args, **kwargs)
    return call_slot(func, args, kwargs)


class Holder:
    """Not a RouteInfo: any object with the attribute binds to `self` through the class."""

    def __init__(self):
        self.gke_export_routes = []


class Twin(str):
    """A name equal to the text it holds but hashed apart from it: a dictionary keeps both."""

    def __hash__(self):
        return hash(("Twin", str(self)))

    __eq__ = str.__eq__


def vectorcall(func, args, kwnames):
    """A vectorcall of func with the arguments and the names tuple as given (the host's own test
    module makes it, from 3.8); on 3.7, which calls through tp_call alone, the same names in a
    dictionary that keeps both of a repeated name."""
    try:
        import _testcapi
        call = _testcapi.pyobject_vectorcall
    except (ImportError, AttributeError):
        call = None
    if call is not None and support.HOST.vectorcall:
        return call(func, args, kwnames)
    positional = args[:len(args) - len(kwnames)]
    keywords = {}
    for name, value in zip(kwnames, args[len(positional):]):
        keywords[Twin(name) if name in keywords else name] = value
    return call_slot(func, positional, keywords)


def text_subclass(eq):
    """A str subclass whose equality is `eq(self, other)`, hashed like str."""
    return type("Name", (str,), {"__eq__": eq, "__hash__": str.__hash__})


class BindingTestCase(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.RouteInfo = cls.module.RouteInfo
        # The function objects themselves; staticmethod keeps them from binding
        # to the test case when read through `self`.
        cls.init = staticmethod(cls.RouteInfo.__dict__["__init__"])
        cls.get = staticmethod(cls.RouteInfo.get_gke_export_routes)
        cls.add = staticmethod(cls.RouteInfo.add_gke_export_routes)

    def assertFails(self, call, exc_type, message, entries):
        """`call()` raises exc_type with exactly `message` (None: any message) and
        the module's traceback entries are `entries`."""
        # support.raised keeps the traceback, which assertRaises drops.
        caught = support.raised(call, exc_type)
        if message is not None:
            self.assertEqual(str(caught), message)
        self.assertEqual(support.module_entries(caught), entries)
        return caught


class MessageTableTest(BindingTestCase):

    def test_messages(self):
        R, o, r = self.RouteInfo, self.RouteInfo(), object()
        routes = o.gke_export_routes
        get1 = "get_gke_export_routes() takes exactly 1 positional argument (%d given)"
        add2 = "add_gke_export_routes() takes exactly 2 positional arguments (%d given)"
        cases = [
            (lambda: R.get_gke_export_routes(), get1 % 0, [(GET, 6)]),
            (lambda: o.get_gke_export_routes(r), get1 % 2, [(GET, 6)]),
            (lambda: R(r), "__init__() takes exactly 1 positional argument (2 given)", [(INIT, 3)]),
            (lambda: o.add_gke_export_routes(), add2 % 1, [(ADD, 9)]),
            (lambda: R.add_gke_export_routes(self=o), add2 % 1, [(ADD, 9)]),
            (lambda: R.add_gke_export_routes(route=r), add2 % 0, [(ADD, 9)]),
            (lambda: o.add_gke_export_routes(r, r), add2 % 3, [(ADD, 9)]),
            (lambda: o.add_gke_export_routes(r, r, route=r), add2 % 3, [(ADD, 9)]),
            (lambda: o.get_gke_export_routes(self=o),
             "get_gke_export_routes() got multiple values for keyword argument 'self'", [(GET, 6)]),
            (lambda: o.add_gke_export_routes(r, route=r),
             "add_gke_export_routes() got multiple values for keyword argument 'route'", [(ADD, 9)]),
            (lambda: o.add_gke_export_routes(route=r, self=o),
             "add_gke_export_routes() got multiple values for keyword argument 'self'", [(ADD, 9)]),
            # A keyword repeated: by an equal name of another hash, which the dictionary keeps
            # beside the name, and in the host's names tuple itself.
            (lambda: o.add_gke_export_routes(**{"route": r, Twin("route"): r}),
             "add_gke_export_routes() got multiple values for keyword argument 'route'", [(ADD, 9)]),
            (lambda: R.add_gke_export_routes(**{"self": o, "route": r, Twin("self"): o}),
             "add_gke_export_routes() got multiple values for keyword argument 'self'", [(ADD, 9)]),
            (lambda: R.get_gke_export_routes(**{Twin("self"): o, "self": o}),
             "get_gke_export_routes() got multiple values for keyword argument 'self'", [(GET, 6)]),
            (lambda: vectorcall(self.add, (o, r, r), ("route", "route")),
             "add_gke_export_routes() got multiple values for keyword argument 'route'", [(ADD, 9)]),
            (lambda: vectorcall(self.add, (r, o, o), ("route", "self", "self")),
             "add_gke_export_routes() got multiple values for keyword argument 'self'", [(ADD, 9)]),
            (lambda: o.add_gke_export_routes(route=r, x=1),
             "add_gke_export_routes() got an unexpected keyword argument 'x'", [(ADD, 9)]),
            (lambda: o.add_gke_export_routes(x=1), add2 % 1, [(ADD, 9)]),
            (lambda: R(x=1), "__init__() got an unexpected keyword argument 'x'", [(INIT, 3)]),
            # A key that is not text is refused before any method runs: no entry.
            (lambda: call_slot(self.init, (o,), {1: 2}), "keywords must be strings", []),
            (lambda: call_slot(self.get, (o,), {1: 2}), "keywords must be strings", []),
            (lambda: call_slot(self.add, (o, r), {1: 2}), "keywords must be strings", []),
        ]
        for i, (call, message, entries) in enumerate(cases):
            with self.subTest(i=i, message=message):
                self.assertFails(call, TypeError, message, entries)
        # No failed binding ran a body.
        self.assertIs(o.gke_export_routes, routes)
        self.assertEqual(routes, [])


def project_file(rel):
    """A file of the project: from the root of the tests package, or, where the suites run from a
    copy of it (the musl interpreter's run folder), from the source folder of this run's build."""
    path = os.path.join(support.PROJECT_ROOT, rel)
    if not os.path.exists(path):
        root = support.cmake_cache(support.build_dir()).get("CMAKE_HOME_DIRECTORY", "")
        path = os.path.join(root, rel)
    return path


class DocumentedMessagesTest(BindingTestCase):
    """docs/messages.md lists the module's messages and the Python class's under 3.7: both columns
    are what the calls raise."""

    def test_table_is_what_the_calls_raise(self):
        with open(project_file("docs/messages.md"), encoding="utf-8") as f:
            rows = [[cell.strip().strip("`") for cell in line.strip().strip("|").split("|")]
                    for line in f if line.startswith("| `")]
        self.assertGreater(len(rows), 0)
        pure = support.load_file("routeinfo_pure_class", project_file(SOURCE_PATH))
        classes = [("the module", self.RouteInfo, 1)]
        if sys.version_info[:2] == (3, 7):
            classes.append(("the Python class", pure.RouteInfo, 2))
        for row in rows:
            for label, cls, column in classes:
                with self.subTest(call=row[0], of=label):
                    caught = support.raised(lambda: eval(row[0], {"RouteInfo": cls, "info": cls()}), TypeError)
                    self.assertEqual(str(caught), row[column])


class BindingTest(BindingTestCase):

    def test_forms_of_call_that_bind(self):
        R = self.RouteInfo
        self_name, route_name = "".join(["se", "lf"]), "".join(["ro", "ute"])
        self.assertIsNot(self_name, sys.intern(self_name))
        self.assertIsNot(route_name, sys.intern(route_name))
        cases = [
            lambda o, r: o.add_gke_export_routes(r),
            lambda o, r: o.add_gke_export_routes(route=r),
            lambda o, r: R.add_gke_export_routes(o, r),
            lambda o, r: R.add_gke_export_routes(o, route=r),
            lambda o, r: R.add_gke_export_routes(self=o, route=r),
            lambda o, r: R.add_gke_export_routes(route=r, self=o),
            lambda o, r: type(o).add_gke_export_routes(o, r),
            lambda o, r: type(o).add_gke_export_routes(route=r, self=o),
            lambda o, r: R.add_gke_export_routes(*(o, r)),
            lambda o, r: R.add_gke_export_routes(*(o,), **{"route": r}),
            lambda o, r: R.add_gke_export_routes(**{"route": r, "self": o}),
            lambda o, r: o.add_gke_export_routes(*[r], **{}),
            lambda o, r: functools.partial(R.add_gke_export_routes, o)(r),
            lambda o, r: functools.partial(R.add_gke_export_routes, route=r)(o),
            lambda o, r: functools.partial(R.add_gke_export_routes, self=o)(route=r),
            lambda o, r: functools.partial(o.add_gke_export_routes)(route=r),
            # Equal names built at run time, not the interned objects.
            lambda o, r: o.add_gke_export_routes(**{route_name: r}),
            lambda o, r: R.add_gke_export_routes(**{route_name: r, self_name: o}),
            lambda o, r: call_slot(self.add, (o,), {route_name: r}),
        ]
        for i, call in enumerate(cases):
            with self.subTest(i=i):
                o, r = R(), object()
                self.assertIsNone(call(o, r))
                self.assertEqual(o.gke_export_routes, [r])
                self.assertIs(o.gke_export_routes[0], r)

        o = R()
        for call in (lambda: R.get_gke_export_routes(self=o),
                     lambda: R.get_gke_export_routes(**{self_name: o}),
                     lambda: functools.partial(R.get_gke_export_routes, self=o)(),
                     lambda: call_slot(self.get, (), {"self": o})):
            self.assertIs(call(), o.gke_export_routes)
        h = Holder()
        h.gke_export_routes = None
        self.assertIsNone(R.__init__(self=h))
        self.assertEqual(h.gke_export_routes, [])

    def test_any_object_binds_to_self_and_the_body_fails(self):
        R, r = self.RouteInfo, object()
        no_attr = "'int' object has no attribute 'gke_export_routes'"
        cases = [
            (lambda: R.get_gke_export_routes(5), [(GET, 7)]),
            (lambda: R.get_gke_export_routes(self=5), [(GET, 7)]),
            (lambda: R.add_gke_export_routes(5, r), [(ADD, 10)]),
            (lambda: R.add_gke_export_routes(route=r, self=5), [(ADD, 10)]),
            (lambda: R.__init__(5), [(INIT, 4)]),
            (lambda: R.__init__(self=5), [(INIT, 4)]),
        ]
        for i, (call, entries) in enumerate(cases):
            with self.subTest(i=i):
                # The store of __init__ fails with the host's own message.
                suffix = support.HOST.no_storage_suffix if entries == [(INIT, 4)] else ""
                self.assertFails(call, AttributeError, no_attr + suffix, entries)

    def test_first_offending_keyword_in_dictionary_order(self):
        R, o, r = self.RouteInfo, self.RouteInfo(), object()
        unexpected = "%s() got an unexpected keyword argument '%s'"
        multiple = "%s() got multiple values for keyword argument '%s'"
        add, get = "add_gke_export_routes", "get_gke_export_routes"
        cases = [
            (lambda: o.add_gke_export_routes(r, x=1, y=2), unexpected % (add, "x"), ADD, 9),
            (lambda: o.add_gke_export_routes(r, y=2, x=1), unexpected % (add, "y"), ADD, 9),
            (lambda: o.add_gke_export_routes(r, x=1, route=2), unexpected % (add, "x"), ADD, 9),
            (lambda: o.add_gke_export_routes(r, route=2, x=1), multiple % (add, "route"), ADD, 9),
            (lambda: o.add_gke_export_routes(self=2, route=3), multiple % (add, "self"), ADD, 9),
            (lambda: R.add_gke_export_routes(o, route=r, x=1, self=o), unexpected % (add, "x"), ADD, 9),
            (lambda: R.get_gke_export_routes(o, self=o, x=1), multiple % (get, "self"), GET, 6),
            (lambda: R.get_gke_export_routes(o, x=1, self=o), unexpected % (get, "x"), GET, 6),
        ]
        for call, message, name, line in cases:
            with self.subTest(message=message):
                self.assertFails(call, TypeError, message, [(name, line)])
        self.assertEqual(o.gke_export_routes, [])

    def test_missing_parameter_is_reported_before_unexpected_keyword(self):
        R, o, r = self.RouteInfo, self.RouteInfo(), object()
        get1 = "get_gke_export_routes() takes exactly 1 positional argument (%d given)"
        add2 = "add_gke_export_routes() takes exactly 2 positional arguments (%d given)"
        cases = [
            (lambda: R.get_gke_export_routes(x=1, y=2), get1 % 0, GET, 6),
            (lambda: R.__init__(x=1), "__init__() takes exactly 1 positional argument (0 given)", INIT, 3),
            # `route` missing: given count 1, by position or by keyword `self`.
            (lambda: R.add_gke_export_routes(o, x=1), add2 % 1, ADD, 9),
            (lambda: R.add_gke_export_routes(self=o, x=1), add2 % 1, ADD, 9),
            (lambda: R.add_gke_export_routes(x=1, self=o), add2 % 1, ADD, 9),
            # Both missing: only `self` is reported.
            (lambda: R.add_gke_export_routes(x=1, route=r), add2 % 0, ADD, 9),
        ]
        for call, message, name, line in cases:
            with self.subTest(message=message):
                self.assertFails(call, TypeError, message, [(name, line)])

    def test_empty_keyword_dictionary_is_no_keywords(self):
        R, o, r = self.RouteInfo, self.RouteInfo(), object()
        self.assertIs(R.get_gke_export_routes(o, **{}), o.gke_export_routes)
        self.assertIs(call_slot(self.get, (o,), {}), o.gke_export_routes)
        self.assertIsNone(o.add_gke_export_routes(r, **{}))
        self.assertIsNone(call_slot(self.add, (o, r), {}))
        self.assertEqual(o.gke_export_routes, [r, r])
        get1 = "get_gke_export_routes() takes exactly 1 positional argument (%d given)"
        self.assertFails(lambda: R.get_gke_export_routes(**{}), TypeError, get1 % 0, [(GET, 6)])
        self.assertFails(lambda: call_slot(self.get, (o, r), {}), TypeError, get1 % 2, [(GET, 6)])

    def test_keys_not_text_are_refused_whatever_their_place(self):
        o, r = self.RouteInfo(), object()
        for kwargs in ({"route": r, 1: 2}, {1: 2, "route": r}, {b"route": r}, {None: r}):
            with self.subTest(kwargs=kwargs):
                self.assertFails(lambda: call_slot(self.add, (o,), kwargs), TypeError,
                                 "keywords must be strings", [])
        self.assertEqual(o.gke_export_routes, [])
        # The same path keeps the entries of a failure inside binding.
        self.assertFails(lambda: call_slot(self.add, (o,), {"x": r}), TypeError,
                         "add_gke_export_routes() takes exactly 2 positional arguments (1 given)",
                         [(ADD, 9)])
        # Through ** unpacking the outcome is the same.
        self.assertFails(lambda: self.add(o, **{1: 2}), TypeError, "keywords must be strings", [])

    def test_reassigned_names_leave_messages_unchanged(self):
        R, o = self.RouteInfo, self.RouteInfo()
        for func in (self.init, self.get, self.add):
            name, qualname = func.__name__, func.__qualname__
            self.addCleanup(setattr, func, "__qualname__", qualname)
            self.addCleanup(setattr, func, "__name__", name)
            func.__name__ = "renamed"
            func.__qualname__ = "Other.renamed"
        self.assertEqual(self.get.__name__, "renamed")
        cases = [
            (lambda: R(1), "__init__() takes exactly 1 positional argument (2 given)", INIT, 3),
            (lambda: R(x=1), "__init__() got an unexpected keyword argument 'x'", INIT, 3),
            (lambda: o.get_gke_export_routes(1),
             "get_gke_export_routes() takes exactly 1 positional argument (2 given)", GET, 6),
            (lambda: o.get_gke_export_routes(self=o),
             "get_gke_export_routes() got multiple values for keyword argument 'self'", GET, 6),
            (lambda: o.add_gke_export_routes(),
             "add_gke_export_routes() takes exactly 2 positional arguments (1 given)", ADD, 9),
            (lambda: o.add_gke_export_routes(1, y=2),
             "add_gke_export_routes() got an unexpected keyword argument 'y'", ADD, 9),
        ]
        for call, message, name, line in cases:
            with self.subTest(message=message):
                self.assertFails(call, TypeError, message, [(name, line)])


class TextSubclassNameTest(BindingTestCase):
    """Keyword names of a str subclass: the per-parameter lookup asks their
    equality, the pass over the remaining keywords compares their content."""

    def test_equality_decides_the_per_parameter_lookup(self):
        R = self.RouteInfo
        compared = []

        def always(name, other):
            compared.append(other)
            return True

        Always = text_subclass(always)
        Never = text_subclass(lambda name, other: False)

        o, r = R(), object()
        self.assertIs(R.get_gke_export_routes(**{Always("anything"): o}), o.gke_export_routes)
        self.assertEqual(compared, ["self"])
        del compared[:]
        self.assertIsNone(R.add_gke_export_routes(o, **{Always("x"): r}))
        self.assertEqual(o.gke_export_routes, [r])
        self.assertEqual(compared, ["route"])
        # One keyword matches both parameters: both lookups cover every keyword,
        # so nothing remains for the remaining pass.
        del compared[:]
        h = Holder()
        self.assertIsNone(R.add_gke_export_routes(**{Always("x"): h}))
        self.assertEqual(h.gke_export_routes, [h])
        self.assertEqual(compared, ["self", "route"])

        get1 = "get_gke_export_routes() takes exactly 1 positional argument (0 given)"
        add2 = "add_gke_export_routes() takes exactly 2 positional arguments (1 given)"
        self.assertFails(lambda: R.get_gke_export_routes(**{Never("self"): o}), TypeError, get1, [(GET, 6)])
        self.assertFails(lambda: R.add_gke_export_routes(o, **{Never("route"): r}), TypeError, add2,
                         [(ADD, 9)])
        self.assertEqual(o.gke_export_routes, [r])

    def test_truth_of_a_result_that_is_not_bool(self):
        R = self.RouteInfo

        class Falsy:
            def __bool__(self):
                return False

        class Failing:
            def __bool__(self):
                raise KnownError("truth")

        get1 = "get_gke_export_routes() takes exactly 1 positional argument (0 given)"
        cases = [(1, None), ("yes", None), ([0], None),
                 (0, get1), (None, get1), ([], get1), (Falsy(), get1)]
        for result, message in cases:
            with self.subTest(result=result):
                Name = text_subclass(lambda name, other: result)
                o = R()
                call = lambda: R.get_gke_export_routes(**{Name("self"): o})
                if message is None:
                    self.assertIs(call(), o.gke_export_routes)
                else:
                    self.assertFails(call, TypeError, message, [(GET, 6)])
        Name = text_subclass(lambda name, other: Failing())
        self.assertFails(lambda: R.get_gke_export_routes(**{Name("self"): R()}), KnownError, "truth",
                         [(GET, 6)])

    def test_raising_equality_surfaces_with_an_entry_at_the_definition(self):
        R, o, r = self.RouteInfo, self.RouteInfo(), object()

        def raising(name, other):
            raise KnownError("eq %s" % other)

        Name = text_subclass(raising)
        cases = [
            (lambda: R.__init__(**{Name("self"): o}), "eq self", INIT, 3),
            (lambda: R.get_gke_export_routes(**{Name("self"): o}), "eq self", GET, 6),
            (lambda: R.add_gke_export_routes(**{Name("self"): o, "route": r}), "eq self", ADD, 9),
            (lambda: R.add_gke_export_routes(o, **{Name("route"): r}), "eq route", ADD, 9),
            (lambda: R.add_gke_export_routes(**{"self": o, Name("route"): r}), "eq route", ADD, 9),
        ]
        for call, message, name, line in cases:
            with self.subTest(message=message, name=name):
                exc = self.assertFails(call, KnownError, message, [(name, line)])
                # Below the module's entry: the frame of the equality itself.
                frames = traceback.extract_tb(exc.__traceback__)
                self.assertEqual(frames[-1].name, "raising")
                self.assertEqual((frames[-2].filename, frames[-2].lineno, frames[-2].name),
                                 (SOURCE_PATH, line, name))
        self.assertEqual(o.gke_export_routes, [])

    def test_remaining_pass_compares_content_only(self):
        R = self.RouteInfo
        armed = [False]

        def guarded(name, other):
            if armed[0]:
                raise KnownError("equality called")
            return False

        Guarded = text_subclass(guarded)
        Always = text_subclass(lambda name, other: True)

        def arm():
            armed[0] = True
            self.addCleanup(armed.__setitem__, 0, False)

        o, r = R(), object()
        arm()
        # Positional arguments bind both parameters: no per-parameter lookup runs,
        # and the names are compared by content only.
        self.assertFails(lambda: o.add_gke_export_routes(r, **{Guarded("route"): 1}), TypeError,
                         "add_gke_export_routes() got multiple values for keyword argument 'route'",
                         [(ADD, 9)])
        self.assertFails(lambda: o.add_gke_export_routes(r, **{Guarded("self"): 1}), TypeError,
                         "add_gke_export_routes() got multiple values for keyword argument 'self'",
                         [(ADD, 9)])
        self.assertFails(lambda: o.add_gke_export_routes(r, **{Always("x"): 1}), TypeError,
                         "add_gke_export_routes() got an unexpected keyword argument 'x'", [(ADD, 9)])
        armed[0] = False

        # The interned name and an equal subclass name side by side: the
        # identity pass finds the interned one wherever it stands, so the
        # subclass equality never runs; the remaining pass then meets the
        # subclass name by content, a second value for a filled parameter.
        r1, r2 = object(), object()
        first_plain = {"route": r1, Guarded("route"): r2}
        first_subclass = {Guarded("route"): r2, "route": r1}
        self.assertEqual(len(first_plain), 2)
        self.assertEqual(len(first_subclass), 2)
        arm()
        a, b = R(), R()
        for d in (first_plain, first_subclass):
            self.assertFails(lambda: with_dictionary(R.add_gke_export_routes, (a,), d), TypeError,
                             "add_gke_export_routes() got multiple values for keyword argument 'route'",
                             [(ADD, 9)])
        self.assertEqual(a.gke_export_routes, [])
        armed[0] = False

        o2 = R()
        both = {"self": o, Guarded("self"): o2}
        arm()
        self.assertFails(lambda: with_dictionary(R.get_gke_export_routes, (), both), TypeError,
                         "get_gke_export_routes() got multiple values for keyword argument 'self'", [(GET, 6)])


class AllocationTest(BindingTestCase):

    def blocks_per_call(self, call, count=4000):
        """Allocated blocks gained over `count` calls, after the warm-up calls: two, or from 3.11 as
        many as the host runs a loop before it has specialised its code once for all."""
        for _ in range(support.HOST.warm_up_calls):
            call()
        calls = range(count)
        blocks = sys.getallocatedblocks
        before = blocks()
        for _ in calls:
            call()
        after = blocks()
        return after - before

    def test_calls_release_what_they_allocate(self):
        R = self.RouteInfo
        o, r = R(), object()
        Name = text_subclass(lambda name, other: False)
        route_name = "".join(["ro", "ute"])
        sink = Holder()
        sink.gke_export_routes = Holder()
        sink.gke_export_routes.append = lambda route: None

        def failing(call):
            def run():
                try:
                    call()
                except TypeError:
                    pass
            return run

        calls = [
            ("positional", lambda: R.get_gke_export_routes(o)),
            ("empty dict", lambda: R.get_gke_export_routes(o, **{})),
            ("keyword self", lambda: R.get_gke_export_routes(self=o)),
            ("keywords, remaining pass", failing(lambda: R.add_gke_export_routes(
                **{"self": sink, "route": r, Name("self"): sink}))),
            ("keyword not interned", lambda: R.add_gke_export_routes(sink, **{route_name: r})),
            ("unexpected keyword", failing(lambda: o.add_gke_export_routes(r, x=r))),
            ("missing route", failing(lambda: R.add_gke_export_routes(self=o))),
            ("key not text", failing(lambda: call_slot(self.get, (o,), {1: r}))),
        ]
        watched = [o, r, sink, route_name]
        for label, call in calls:
            with self.subTest(call=label):
                counts = [sys.getrefcount(x) for x in watched]
                # A leak of one block or one reference per call would show
                # thousands; the loop's own bookkeeping stays below ten.
                self.assertLess(self.blocks_per_call(call), 10)
                self.assertEqual([sys.getrefcount(x) for x in watched], counts)
        self.assertEqual(o.gke_export_routes, [])

    def test_calls_without_keywords_allocate_nothing(self):
        # With every allocation failing from the call on, the calls still
        # succeed: neither tp_call nor binding nor the bodies allocate. The
        # list has spare room, so the append stores in place. A keyword call
        # under the same hook fails, which shows that the hook is active.
        rc, out, err = child_processes.run_in_child(calls_without_keywords)
        self.assertEqual((rc, out.strip()), (0, "ok"), err)

    def test_keyword_call_allocates_the_block_and_the_names_tuple(self):
        # 25 keywords (more than the interpreter keeps spare tuples for), all
        # naming `self`: the interned name and 24 equal subclass names that
        # the remaining pass compares by content without running any code,
        # the first of them a repeat. The first and the second allocation of
        # the call (after the host's own) are each fatal to it; the later ones
        # make the repeat's error.
        rc, out, err = child_processes.run_in_child(keyword_call_allocations)
        self.assertEqual((rc, out.strip()), (0, "ok"), err)


# ---------------------------------------------------------------------------
# Run in child interpreters, by name.

def calls_without_keywords():
    import _testcapi
    RouteInfo = support.load_compiled().RouteInfo
    o, r, empty = RouteInfo(), object(), {}
    routes = o.gke_export_routes
    for i in range(5):
        routes.append(i)
    add = RouteInfo.add_gke_export_routes
    get = RouteInfo.get_gke_export_routes
    keywords = {"self": o}
    _testcapi.set_nomemory(0, 0)
    a = add(o, r)
    b = get(o)
    c = add(o, r, **empty)
    d = get(o, **empty)
    e = o.add_gke_export_routes(r)
    f = o.get_gke_export_routes()
    _testcapi.remove_mem_hooks()
    assert (a, c, e) == (None, None, None), (a, c, e)
    assert b is routes and d is routes and f is routes
    assert routes == [0, 1, 2, 3, 4, r, r, r], routes
    _testcapi.set_nomemory(0, 0)
    try:
        g = get(**keywords)
    except MemoryError:
        g = None
    _testcapi.remove_mem_hooks()
    assert g is None, g
    print("ok")


class _NeverEqual(str):
    def __eq__(self, other):
        return False
    __hash__ = str.__hash__


def keyword_call_allocations():
    import _testcapi
    RouteInfo = support.load_compiled().RouteInfo
    o = RouteInfo()
    routes = o.gke_export_routes
    get = RouteInfo.get_gke_export_routes
    keywords = {"self": o}
    for i in range(24):
        keywords[_NeverEqual("self")] = o
    assert len(keywords) == 25
    outcomes = []
    # Each allocation in turn (from 3.9 the host first merges the ** dictionary into one of its
    # own, with as many allocations as the keys' hashes make it need), until the call survives one.
    for start in range(64):
        _testcapi.set_nomemory(start, start + 1)
        try:
            result = get(**keywords)
        except MemoryError as exc:
            result = exc
        except TypeError as exc:
            result = exc
        _testcapi.remove_mem_hooks()
        outcomes.append(result)
        if not isinstance(result, MemoryError):
            break
    assert len(outcomes) >= 3, outcomes
    assert all(isinstance(outcome, MemoryError) for outcome in outcomes[:-1]), outcomes
    assert isinstance(outcomes[-1], TypeError), outcomes
    try:
        get(**keywords)
    except TypeError as exc:
        assert str(exc) == "get_gke_export_routes() got multiple values for keyword argument 'self'", exc
    else:
        raise AssertionError("the repeated keyword bound")
    assert o.gke_export_routes is routes
    print("ok")

if __name__ == "__main__":
    unittest.main()
