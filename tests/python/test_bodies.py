"""The bodies of RouteInfo's three methods: the routes list, appending to it, and appending to
whatever else the attribute gke_export_routes holds."""

import collections
import functools
import sys
import types
import unittest
import weakref

from tests.python import child_processes, support
from tests.python.support import Route

FULL = support.FULL_NAME_PREFIX


def module_entry(exc):
    """(function name without any build-line suffix, line, file) of the traceback entry right
    below the frame that made the call (support.raised, calling a method or a partial of one):
    where the exception left the module."""
    tb = exc.__traceback__.tb_next
    code = tb.tb_frame.f_code
    return support.split_build_name(code.co_name)[0], tb.tb_lineno, code.co_filename


class BodiesTestBase(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cls = cls.module.RouteInfo
        cls.add = staticmethod(cls.cls.add_gke_export_routes)
        cls.get = staticmethod(cls.cls.get_gke_export_routes)
        cls.init = staticmethod(cls.cls.__init__)

    def holder(self, target):
        obj = self.cls()
        obj.gke_export_routes = target
        return obj

    def assert_entry(self, exc, method, line):
        self.assertEqual(module_entry(exc), (FULL + method, line, support.SOURCE_PATH))


class RoutesListTest(BodiesTestBase):

    def test_new_instance_has_its_own_empty_list(self):
        a, b = self.cls(), self.cls()
        self.assertIs(type(a.gke_export_routes), list)
        self.assertEqual(a.gke_export_routes, [])
        self.assertIsNot(a.gke_export_routes, b.gke_export_routes)
        self.assertEqual(vars(a), {"gke_export_routes": []})

    def test_get_returns_the_stored_object_itself(self):
        obj = self.cls()
        routes = obj.get_gke_export_routes()
        self.assertIs(routes, obj.gke_export_routes)
        self.assertIs(obj.get_gke_export_routes(), routes)
        routes.append("r")
        self.assertEqual(obj.get_gke_export_routes(), ["r"])
        for other in (None, (), "text", {"k": 1}, Route()):
            obj.gke_export_routes = other
            self.assertIs(obj.get_gke_export_routes(), other)
            self.assertIs(self.get(obj), other)

    def test_order_kept_with_none_duplicates_and_the_same_object(self):
        obj = self.cls()
        shared = Route()
        routes = [None, 1, "a", shared, 1, shared, None, (), shared]
        for route in routes:
            self.assertIsNone(obj.add_gke_export_routes(route))
        stored = obj.get_gke_export_routes()
        self.assertEqual(len(stored), len(routes))
        for got, want in zip(stored, routes):
            self.assertIs(got, want)

    def test_each_add_holds_one_reference_across_growth(self):
        def shrunk():
            items = list(range(40))
            del items[30:]
            return items

        # Starting lists: new, a literal (allocated to its length), grown by list(), shrunk
        # below its capacity. `model` starts alike and grows by the host's list.append.
        for label, start in (("new", None), ("literal", lambda: [0, 1, 2]),
                             ("full", lambda: list(range(17))), ("shrunk", shrunk)):
            with self.subTest(start=label):
                obj = self.cls()
                if start is not None:
                    obj.gke_export_routes = start()
                routes = obj.gke_export_routes
                model = start() if start is not None else []
                self.assertEqual(sys.getsizeof(routes), sys.getsizeof(model))
                base = len(routes)
                list_refs = sys.getrefcount(routes)
                added = []
                for i in range(300):
                    route = Route()
                    before = sys.getrefcount(route)
                    self.add(obj, route)
                    self.assertEqual(sys.getrefcount(route), before + 1)
                    model.append(route)
                    added.append(route)
                    self.assertEqual(len(routes), base + i + 1)
                    self.assertIs(routes[-1], route)
                    # grows as the host's own list.append does
                    self.assertEqual(sys.getsizeof(routes), sys.getsizeof(model))
                self.assertEqual(sys.getrefcount(routes), list_refs)
                self.assertTrue(all(a is b for a, b in zip(routes[base:], added)))
                refs = [weakref.ref(r) for r in added]
                del added, route, model
                obj.gke_export_routes = None
                del routes
                self.assertTrue(all(r() is None for r in refs), "routes kept alive after the list died")

    def test_init_again_gives_a_new_list_and_leaves_the_old(self):
        obj = self.cls()
        obj.add_gke_export_routes("r")
        old = obj.get_gke_export_routes()
        refs = sys.getrefcount(old)
        self.assertIsNone(self.init(obj))
        new = obj.get_gke_export_routes()
        self.assertIsNot(new, old)
        self.assertEqual(new, [])
        self.assertEqual(old, ["r"])
        self.assertEqual(sys.getrefcount(old), refs - 1)
        obj.gke_export_routes = ()
        self.cls.__init__(obj)
        self.assertEqual(obj.gke_export_routes, [])

    def test_deleted_attribute(self):
        obj = self.cls()
        del obj.gke_export_routes
        message = "'RouteInfo' object has no attribute 'gke_export_routes'"
        for method, args, line in (("get_gke_export_routes", (), 7), ("add_gke_export_routes", (1,), 10)):
            with self.subTest(method=method):
                exc = support.raised(functools.partial(getattr(obj, method), *args), AttributeError)
                self.assertEqual(str(exc), message)
                self.assert_entry(exc, method, line)
        self.assertEqual(vars(obj), {})


class ForeignSelfTest(BodiesTestBase):
    """Methods called through the class with objects that are not RouteInfo instances."""

    def test_any_object_with_the_attribute(self):
        class Slotted:
            __slots__ = ("gke_export_routes",)
        for label, obj in (("namespace", types.SimpleNamespace()), ("slots", Slotted()),
                           ("function", lambda: None), ("module", types.ModuleType("m"))):
            with self.subTest(self_=label):
                self.assertIsNone(self.init(obj))
                routes = obj.gke_export_routes
                self.assertEqual(routes, [])
                self.assertIs(self.get(obj), routes)
                self.assertIsNone(self.add(obj, "r"))
                self.assertEqual(routes, ["r"])
                self.assertIsNone(self.init(obj))
                self.assertIsNot(obj.gke_export_routes, routes)

    def test_objects_without_attribute_storage(self):
        for obj in (1, object(), (), None):
            name = type(obj).__name__
            message = "'%s' object has no attribute 'gke_export_routes'" % name
            for method, args, line in (("__init__", (), 4), ("get_gke_export_routes", (), 7),
                                       ("add_gke_export_routes", (Route(),), 10)):
                with self.subTest(self_=name, method=method):
                    exc = support.raised(functools.partial(getattr(self.cls, method), obj, *args), AttributeError)
                    # The store of __init__ fails with the host's own message.
                    suffix = support.HOST.no_storage_suffix if method == "__init__" else ""
                    self.assertEqual(str(exc), message + suffix)
                    self.assert_entry(exc, method, line)

    def test_own_attribute_slots_of_the_type_are_used(self):
        log = []
        result = object()

        class Hooks:
            def __setattr__(self, name, value):
                log.append(("set", name, value))

            def __getattribute__(self, name):
                log.append(("get", name))
                return result

        obj = Hooks()
        self.assertIsNone(self.init(obj))
        self.assertEqual(log, [("set", "gke_export_routes", [])])
        self.assertIs(type(log[0][2]), list)
        del log[:]
        self.assertIs(self.get(obj), result)
        self.assertEqual(log, [("get", "gke_export_routes")])

    def test_failed_assignment_frees_the_new_list(self):
        seen = []

        class Refuses:
            def __setattr__(self, name, value):
                seen.append(value)
                raise KeyError("refused")

        exc = support.raised(functools.partial(self.init, Refuses()), KeyError)
        self.assert_entry(exc, "__init__", 4)
        del exc  # its traceback holds the frame of __setattr__
        self.assertEqual(seen, [[]])
        self.assertEqual(sys.getrefcount(seen[0]), 2)


class CountingAppend:
    """A type whose plain append method logs and returns a value that must be dropped."""
    result = object()

    def __init__(self, log):
        self.log = log

    def append(self, route):
        self.log.append(("type", self, route))
        return CountingAppend.result


# The targets of an add through `append`: (label, build), where build(log, route, cls) gives the
# target and a check that the add (of `route`, with `log` for what ran, cls the RouteInfo class)
# did what the lookup order prescribes.
APPEND_CASES = []


def append_case(label):
    def register(build):
        APPEND_CASES.append((label, build))
        return build
    return register



@append_case("list subclass with an override")
def override_in_list_subclass(log, route, cls):
    class L(list):
        def append(self, item):
            log.append(("override", self, item))
            return CountingAppend.result
    t = L([0])
    return t, lambda: log == [("override", t, route)] and t == [0]


@append_case("list subclass with the host's append")
def list_subclass(log, route, cls):
    class L(list):
        pass
    t = L([0])
    return t, lambda: t == [0, route] and t[1] is route


@append_case("double-ended queue")
def deque_target(log, route, cls):
    t = collections.deque([0])
    return t, lambda: list(t) == [0, route]


@append_case("plain method of the type")
def plain_method(log, route, cls):
    t = CountingAppend(log)
    return t, lambda: log == [("type", t, route)]


@append_case("instance dictionary before the type's plain method")
def instance_dict_before_plain_method(log, route, cls):
    t = CountingAppend(log)
    t.append = lambda r: log.append(("inst", r))
    return t, lambda: log == [("inst", route)]


@append_case("failing instance dictionary lookup is ignored")
def failing_instance_dict_lookup(log, route, cls):
    class Clash:
        def __hash__(self):
            return hash("append")

        def __eq__(self, other):
            raise RuntimeError("compared")
    # A class of its own: no other case's instance has put `append` among its instances' shared
    # keys, where some hosts (3.13t) compare the clashing key when it is stored.
    class Own(CountingAppend):
        pass
    t = Own(log)
    t.__dict__[Clash()] = None
    return t, lambda: log == [("type", t, route)]


@append_case("instance dictionary before list.append")
def instance_dict_before_list_append(log, route, cls):
    class L(list):
        pass
    t = L()
    t.append = lambda r: log.append(("inst", r))
    return t, lambda: log == [("inst", route)] and t == []


@append_case("property before the instance dictionary")
def property_before_instance_dict(log, route, cls):
    class P:
        append = property(lambda self: lambda r: log.append(("prop", self, r)),
                          lambda self, value: None)
    t = P()
    t.__dict__["append"] = lambda r: log.append(("inst", r))
    return t, lambda: log == [("prop", t, route)]


@append_case("data descriptor class before the instance dictionary")
def data_descriptor_before_instance_dict(log, route, cls):
    class Descr:
        def __get__(self, obj, owner):
            log.append(("get", obj, owner))
            return lambda r: log.append(("call", r))

        def __set__(self, obj, value):
            raise AssertionError("not assigned")

    class D:
        append = Descr()
    t = D()
    t.__dict__["append"] = lambda r: log.append(("inst", r))
    return t, lambda: log == [("get", t, D), ("call", route)]


@append_case("non-data descriptor")
def non_data_descriptor(log, route, cls):
    class Descr:
        def __get__(self, obj, owner):
            log.append(("get", obj, owner))
            return lambda r: log.append(("call", r))

    class D:
        append = Descr()
    t = D()
    return t, lambda: log == [("get", t, D), ("call", route)]


@append_case("instance dictionary before a non-data descriptor")
def instance_dict_before_non_data_descriptor(log, route, cls):
    class Descr:
        def __get__(self, obj, owner):
            raise AssertionError("not read")

    class D:
        append = Descr()
    t = D()
    t.append = lambda r: log.append(("inst", r))
    return t, lambda: log == [("inst", route)]


@append_case("static method")
def static_method(log, route, cls):
    class S:
        append = staticmethod(lambda r: log.append(("static", r)))
    return S(), lambda: log == [("static", route)]


@append_case("class method")
def class_method(log, route, cls):
    class C:
        @classmethod
        def append(cls, r):
            log.append(("class", cls, r))
    return C(), lambda: log == [("class", C, route)]


@append_case("callable object without get operation in the type")
def callable_without_get(log, route, cls):
    class Callable:
        def __call__(self, *args):
            log.append(("callable", self) + args)
    fn = Callable()

    class T:
        append = fn
    return T(), lambda: log == [("callable", fn, route)]


@append_case("builtin bound method in the type")
def builtin_bound_method(log, route, cls):
    class T:
        append = log.append
    return T(), lambda: log == [route]


@append_case("bound method of another object")
def bound_method_of_another(log, route, cls):
    other = CountingAppend(log)
    t = CountingAppend(log)
    t.append = other.append
    return t, lambda: log == [("type", other, route)]


@append_case("bound method of the target itself")
def bound_method_of_the_target(log, route, cls):
    t = CountingAppend(log)
    t.append = types.MethodType(CountingAppend.append, t)
    return t, lambda: log == [("type", t, route)]


@append_case("type with __getattr__")
def type_with_getattr(log, route, cls):
    class G:
        def __getattr__(self, name):
            log.append(("getattr", name))
            return lambda r: log.append(("call", r))
    return G(), lambda: log == [("getattr", "append"), ("call", route)]


@append_case("type with __getattribute__")
def type_with_getattribute(log, route, cls):
    class G(CountingAppend):
        def __getattribute__(self, name):
            log.append(("getattribute", name))
            return object.__getattribute__(self, name)
    t = G(log)
    return t, lambda: log[0] == ("getattribute", "append") and log[-1] == ("type", t, route)


@append_case("module object")
def module_object(log, route, cls):
    t = types.ModuleType("m")
    t.append = lambda r: log.append(("module", r))
    return t, lambda: log == [("module", route)]


@append_case("a RouteInfo method as the type's append")
def routeinfo_method(log, route, cls):
    class T:
        append = cls.add_gke_export_routes
    t = T()
    t.gke_export_routes = []
    return t, lambda: t.gke_export_routes == [route]


class ForeignTargetTest(BodiesTestBase):
    """gke_export_routes holding something other than an exact list."""

    def run_case(self, target, route, log, check):
        """Adds `route` to a holder of `target`, runs `check`; the body keeps no reference."""
        obj = self.holder(target)
        target_refs = sys.getrefcount(target)
        result_refs = sys.getrefcount(CountingAppend.result)
        self.assertIsNone(self.add(obj, route))
        self.assertTrue(check(), log)
        del log[:]
        self.assertEqual(sys.getrefcount(target), target_refs)
        self.assertEqual(sys.getrefcount(CountingAppend.result), result_refs)

    def test_append_lookup_and_call(self):
        route = Route()
        for label, build in APPEND_CASES:
            with self.subTest(case=label):
                log = []
                target, check = build(log, route, self.cls)
                self.run_case(target, route, log, check)

    def test_failures(self):
        class Plain:
            pass

        class Raises:
            def append(self, r):
                raise ValueError("no room")

        class RaisesList(list):
            def append(self, r):
                raise ValueError("no room")

        class GetattrRaises:
            def __getattr__(self, name):
                raise KeyError(name)

        class GetattributeRaises:
            def __getattribute__(self, name):
                raise AttributeError("own lookup")

        class PropertyRaises:
            @property
            def append(self):
                raise LookupError("from property")

        class NotCallable:
            append = 5

        long_type = type("L" * 250, (), {})
        cases = [
            ("tuple", (), AttributeError, "'tuple' object has no attribute 'append'"),
            ("int", 5, AttributeError, "'int' object has no attribute 'append'"),
            ("None", None, AttributeError, "'NoneType' object has no attribute 'append'"),
            ("plain object", Plain(), AttributeError, "'Plain' object has no attribute 'append'"),
            ("long type name", long_type(), AttributeError,
             "'%s' object has no attribute 'append'" % ("L" * 200)),
            ("append raises", Raises(), ValueError, "no room"),
            ("list subclass append raises", RaisesList([1]), ValueError, "no room"),
            ("__getattr__ raises", GetattrRaises(), KeyError, "'append'"),
            ("__getattribute__ raises", GetattributeRaises(), AttributeError, "own lookup"),
            ("property raises", PropertyRaises(), LookupError, "from property"),
            ("append not callable", NotCallable(), TypeError, "'int' object is not callable"),
        ]
        route = Route()
        for label, target, error, message in cases:
            with self.subTest(case=label):
                holder = self.holder(target)
                before = list(target) if isinstance(target, list) else None
                shared = type(target) in (type(None), int, tuple)
                target_refs = sys.getrefcount(target)
                route_refs = sys.getrefcount(route)
                exc = support.raised(functools.partial(holder.add_gke_export_routes, route), error)
                self.assertEqual(str(exc), message)
                self.assert_entry(exc, "add_gke_export_routes", 10)
                del exc
                if not shared:
                    self.assertEqual(sys.getrefcount(target), target_refs)
                self.assertEqual(sys.getrefcount(route), route_refs)
                if before is not None:
                    self.assertEqual(target, before)

    def test_failed_append_leaves_an_exact_list_as_it_was(self):
        rc, out, err = child_processes.run_in_child(failed_append_leaves_the_list)
        self.assertEqual((rc, out.strip()), (0, "done"), err)


# ---------------------------------------------------------------------------
# Run in child interpreters, by name.

def failed_append_leaves_the_list():
    import _testcapi
    RouteInfo = support.load_compiled().RouteInfo
    add = RouteInfo.add_gke_export_routes
    obj = RouteInfo()
    # a list filled to its allocation: the append must grow it (a literal is allocated to its length
    # up to 3.8; from 3.9 the host builds it by extending an empty list, which leaves spare room)
    routes = obj.gke_export_routes = [0, 1, 2, 3]
    while (sys.getsizeof(routes) - sys.getsizeof([])) // 8 > len(routes):
        routes.append(len(routes))
    expected = list(routes)
    route = object()
    route_refs = sys.getrefcount(route)
    list_refs = sys.getrefcount(routes)
    size = sys.getsizeof(routes)
    raised = None
    _testcapi.set_nomemory(0, 0)
    try:
        add(obj, route)
    except MemoryError:
        raised = True
    _testcapi.remove_mem_hooks()
    assert raised, "no MemoryError"
    assert routes == expected, routes
    assert sys.getsizeof(routes) == size
    assert sys.getrefcount(route) == route_refs
    assert sys.getrefcount(routes) == list_refs
    add(obj, route)
    assert routes[-1] is route
    print("done")


if __name__ == "__main__":
    unittest.main()
