"""Re-entry: Python code that runs inside one of the module's operations and calls the module
again or pulls out from under it what the operation holds, one written case at a time, each with
its exact result: an `append` that adds to the same instance, deletes or rebinds
`gke_export_routes`, removes itself or is the method itself; a descriptor `append` that removes
itself; keyword names whose equality calls the methods; `cline_in_traceback` values whose truth
test removes the attribute, raises or fails a method itself, and a key of the runtime-support
module's dictionary that fails a method while the switch is looked up; a sort whose key or
comparison adds to the list being sorted; and a warnings filter that imports the module again
while the version warning is being issued.

The sweep of actions fired from every point of a call, against the pure-Python class, is
test_hostile.py."""

import gc
import importlib
import json
import os
import shutil
import signal
import sys
import time
import types
import unittest
import warnings
import weakref

from tests.python import child_processes, fake_version_support, support
from tests.python.support import Route

FULL = support.FULL_NAME_PREFIX
NAME = support.MODULE_NAME
FAKE_VERSION, OTHER_MINOR = support.HOST.mismatch_version
MISMATCH = support.VERSION_MISMATCH % OTHER_MINOR


class SwitchCase(support.CompiledTestCase):
    """Turns the build-line switch off for each test and puts it back afterwards."""

    def setUp(self):
        self.runtime = support.keep_switch(self)
        self.runtime.cline_in_traceback = False

    def assert_build_line_name(self, name, method):
        """`name` is the method's full name with a build line."""
        self.assertEqual(support.split_build_name(name)[0], FULL + method)
        self.assertIsNotNone(support.split_build_name(name)[1], name)


class AppendCallsBackTest(SwitchCase):

    def test_append_adds_to_the_same_instance(self):
        obj = self.module.RouteInfo()
        seen = []

        class Recorder:
            def append(self, item):
                seen.append(item)
                if item == "outer":
                    # The instance still holds this recorder: the inner add comes back here.
                    obj.add_gke_export_routes("inner")
                    obj.gke_export_routes = real
                    obj.add_gke_export_routes("into the list")
                    obj.gke_export_routes = self

        real = []
        obj.gke_export_routes = Recorder()
        self.assertIsNone(obj.add_gke_export_routes("outer"))
        self.assertEqual(seen, ["outer", "inner"])
        self.assertEqual(real, ["into the list"])
        self.assertIs(type(obj.get_gke_export_routes()), Recorder)

    def test_append_deletes_the_attribute_that_held_its_target(self):
        obj = self.module.RouteInfo()
        items = []
        alive_during_append = []

        class Dropper:
            def append(self, item):
                del obj.gke_export_routes
                gc.collect()
                # Nothing but the module's own reference keeps this target alive now.
                alive_during_append.append(target_ref() is self)
                items.append(item)

        obj.gke_export_routes = Dropper()
        target_ref = weakref.ref(obj.gke_export_routes)
        route = Route()
        before = sys.getrefcount(route)
        self.assertIsNone(obj.add_gke_export_routes(route))
        gc.collect()
        self.assertEqual(alive_during_append, [True])
        self.assertIsNone(target_ref(), "the target outlived the call")
        self.assertEqual(items, [route])
        self.assertEqual(sys.getrefcount(route), before + 1)  # held by `items` only
        exc = support.raised(obj.get_gke_export_routes, AttributeError)
        self.assertEqual(support.module_entries(exc), [(FULL + "get_gke_export_routes", 7)])

    def test_append_rebinds_the_attribute(self):
        obj = self.module.RouteInfo()
        replacement = []

        class Rebinder(list):
            def append(self, item):
                obj.gke_export_routes = replacement
                list.append(self, item)

        first = Rebinder()
        obj.gke_export_routes = first
        obj.add_gke_export_routes("a")
        obj.add_gke_export_routes("b")
        self.assertEqual(first, ["a"])
        self.assertEqual(replacement, ["b"])
        self.assertIs(obj.get_gke_export_routes(), replacement)

    def test_append_that_fails_a_method_and_recovers(self):
        obj = self.module.RouteInfo()
        errors = []

        class Careful(list):
            def append(self, item):
                try:
                    obj.add_gke_export_routes()
                except TypeError as exc:
                    errors.append(support.module_entries(exc))
                list.append(self, item)

        obj.gke_export_routes = Careful()
        self.assertIsNone(obj.add_gke_export_routes("r"))
        self.assertEqual(obj.gke_export_routes, ["r"])
        self.assertEqual(errors, [[(FULL + "add_gke_export_routes", 9)]])
        self.assertEqual(sys.exc_info(), (None, None, None))

    def test_append_descriptor_that_removes_itself(self):
        obj = self.module.RouteInfo()
        received = []

        class Target:
            pass

        class SelfRemoving:
            """A data descriptor `append` that takes itself and the target away when read."""

            def __get__(self, instance, owner):
                del owner.append
                del obj.gke_export_routes
                gc.collect()
                return received.append

            def __set__(self, instance, value):
                raise AttributeError("read-only")

        Target.append = SelfRemoving()
        descriptor_ref = weakref.ref(Target.__dict__["append"])
        obj.gke_export_routes = Target()
        self.assertIsNone(obj.add_gke_export_routes("r"))
        gc.collect()
        self.assertEqual(received, ["r"])
        self.assertIsNone(descriptor_ref())
        self.assertNotIn("append", Target.__dict__)

    def test_append_that_is_the_method_itself_recurses_into_a_recursion_error(self):
        cls = self.module.RouteInfo

        class Loop:
            append = cls.add_gke_export_routes

        loop = Loop()
        loop.gke_export_routes = loop  # add -> append -> add on the same object, without end
        exc = support.raised(lambda: cls.add_gke_export_routes(loop, "r"), RecursionError)
        entries = support.module_entries(exc)
        self.assertGreater(len(entries), 10)
        self.assertEqual(set(entries), {(FULL + "add_gke_export_routes", 10)})
        del exc, entries
        # The recursion depth came back down: ordinary calls work again.
        obj = cls()
        obj.add_gke_export_routes("r")
        self.assertEqual(obj.get_gke_export_routes(), ["r"])


    def test_append_that_is_the_method_itself_in_every_binding_raises_recursion_error(self):
        rc, out, err = child_processes.run_in_child(append_that_is_the_method_itself)
        self.assertGreaterEqual(rc, 0, "child died by signal %d: %s" % (-rc, err[-2000:]))
        self.assertEqual((rc, out.strip()), (0, "done"), err[-2000:])

    def test_a_recursion_error_through_a_chain_of_methods_leaves_the_next_recursion_its_error(self):
        rc, out, err = child_processes.run_in_child(chain_to_a_python_recursion)
        self.assertGreaterEqual(rc, 0, "child died by signal %d: %s" % (-rc, err[-2000:]))
        self.assertEqual(rc, 0, err[-2000:])
        self.assertEqual(json.loads(out.strip().splitlines()[-1]), {"compiled": "done", "pure": "done"})

    def test_append_changing_what_the_body_holds(self):
        """The body keeps its own references while an append rebinds or deletes things."""
        route = Route()

        class Rebinds:
            def append(self, r):
                holder.gke_export_routes = None
                self.done = r

        class DeletesItself:
            def append(self, r):
                del type(self).append
                self.done = r

        class DropsInstanceEntry:
            def __init__(self):
                self.append = self.Entry(self)

            class Entry:
                def __init__(self, owner):
                    self.owner = weakref.ref(owner)

                def __call__(self, r):
                    owner = self.owner()
                    del owner.append
                    owner.done = r
                    return self

        for make in (Rebinds, DeletesItself, DropsInstanceEntry):
            with self.subTest(case=make.__name__):
                target = make()
                holder = self.module.RouteInfo()
                holder.gke_export_routes = target
                probe = weakref.ref(target)
                self.assertIsNone(self.module.RouteInfo.add_gke_export_routes(holder, route))
                self.assertIs(target.done, route)
                del target
                holder.gke_export_routes = None
                self.assertIsNone(probe())


class SortCallsBackTest(SwitchCase):
    """A sort's key or comparison that adds to the list being sorted."""

    def test_add_during_sort_of_the_list(self):
        obj = self.module.RouteInfo()
        routes = obj.get_gke_export_routes()
        routes.extend([3, 1, 2])
        extra = Route()
        extra_refs = sys.getrefcount(extra)

        def key(item):
            obj.add_gke_export_routes(extra)
            return item

        class Compares:
            def __init__(self, value):
                self.value = value

            def __lt__(self, other):
                obj.add_gke_export_routes(extra)
                return self.value < other.value

        for label, prepare, sort in (
                ("key function", lambda: routes.extend([]), lambda: routes.sort(key=key)),
                ("comparison", lambda: routes.__setitem__(slice(None), [Compares(v) for v in (3, 1, 2)]),
                 lambda: routes.sort())):
            with self.subTest(case=label):
                prepare()
                with self.assertRaises(ValueError) as caught:
                    sort()
                self.assertEqual(str(caught.exception), "list modified during sort")
                del caught
                self.assertEqual(len(routes), 3)
                self.assertEqual(sys.getrefcount(extra), extra_refs)
                self.assertIs(obj.get_gke_export_routes(), routes)
                obj.add_gke_export_routes(extra)
                self.assertIs(routes[-1], extra)
                del routes[3:]


class KeywordEqualityCallsBackTest(SwitchCase):

    def test_equality_of_keyword_names_calls_the_methods(self):
        cls = self.module.RouteInfo
        obj = cls()
        calls = []

        class Key(str):
            def __eq__(self, other):
                calls.append((str(self), other))
                obj.add_gke_export_routes("from eq")
                obj.get_gke_export_routes()
                try:
                    cls.get_gke_export_routes()
                except TypeError:
                    pass
                return str.__eq__(self, other)

            __hash__ = str.__hash__

        route = Route()
        before = sys.getrefcount(route)
        self.assertIsNone(cls.add_gke_export_routes(**{Key("self"): obj, Key("route"): route}))
        # The per-parameter lookup compares `self`, then `route` against both names.
        self.assertEqual(calls, [("self", "self"), ("self", "route"), ("route", "route")])
        self.assertEqual(obj.gke_export_routes, ["from eq"] * 3 + [route])
        self.assertEqual(sys.getrefcount(route), before + 1)
        self.assertEqual(sys.exc_info(), (None, None, None))

    def test_equality_that_empties_the_callers_dictionary_and_the_instance(self):
        cls = self.module.RouteInfo
        obj = cls()
        old_list = obj.gke_export_routes
        route = Route()
        route_ref = weakref.ref(route)

        class Key(str):
            def __eq__(self, other):
                if kwargs:
                    kwargs.clear()
                    cls.__init__(obj)  # a new list in place of the one the call started with
                    gc.collect()
                return str.__eq__(self, other)

            __hash__ = str.__hash__

        kwargs = {Key("self"): obj, Key("route"): route}
        del route
        gc.collect()
        self.assertIsNotNone(route_ref())  # held by the dictionary
        cls.add_gke_export_routes(**kwargs)
        gc.collect()
        # The call kept its own references to the values: the route arrived in the new list.
        self.assertEqual(kwargs, {})
        self.assertEqual(old_list, [])
        self.assertEqual(len(obj.gke_export_routes), 1)
        self.assertIs(obj.gke_export_routes[0], route_ref())
        obj.gke_export_routes.clear()
        gc.collect()
        self.assertIsNone(route_ref(), "the route outlived its last holder")

    def test_equality_that_raises_fails_the_binding(self):
        cls = self.module.RouteInfo
        obj = cls()

        class Key(str):
            def __eq__(self, other):
                obj.add_gke_export_routes("from eq")
                raise LookupError("no comparison")

            __hash__ = str.__hash__

        exc = support.raised(lambda: obj.add_gke_export_routes(**{Key("route"): 1}), LookupError)
        self.assertEqual(support.module_entries(exc), [(FULL + "add_gke_export_routes", 9)])
        self.assertEqual(obj.gke_export_routes, ["from eq"])

    def test_remaining_keywords_are_compared_by_content(self):
        obj = self.module.RouteInfo()
        calls = []

        class Key(str):
            def __eq__(self, other):
                calls.append(other)
                return str.__eq__(self, other)

            __hash__ = str.__hash__

        exc = support.raised(lambda: obj.add_gke_export_routes(1, **{Key("x"): 2}), TypeError)
        self.assertEqual(str(exc), "add_gke_export_routes() got an unexpected keyword argument 'x'")
        self.assertEqual(calls, [])
        self.assertEqual(obj.gke_export_routes, [])


class SwitchTruthCallsBackTest(SwitchCase):

    def failed_call(self):
        """A binding failure of get_gke_export_routes: (exception, its module entries)."""
        exc = support.raised(lambda: self.module.RouteInfo().get_gke_export_routes(1), TypeError)
        return exc, support.module_entries(exc)

    def test_truth_test_that_removes_the_attribute(self):
        runtime = self.runtime

        class Vanishing:
            def __bool__(self):
                del runtime.cline_in_traceback
                gc.collect()
                return True

        runtime.cline_in_traceback = Vanishing()  # the dictionary holds the only reference
        value_ref = weakref.ref(runtime.cline_in_traceback)
        exc, entries = self.failed_call()
        self.assertEqual(len(entries), 1)
        self.assert_build_line_name(entries[0][0], "get_gke_export_routes")
        self.assertEqual(entries[0][1], 6)
        self.assertEqual(str(exc), "get_gke_export_routes() takes exactly 1 positional argument (2 given)")
        gc.collect()
        self.assertIsNone(value_ref())
        self.assertNotIn(support.SWITCH, runtime.__dict__)
        # The next entry finds no attribute, stores False and names the function alone.
        _, entries = self.failed_call()
        self.assertEqual(entries, [(FULL + "get_gke_export_routes", 6)])
        self.assertIs(runtime.cline_in_traceback, False)

    def test_truth_test_that_raises(self):
        class Raising:
            def __bool__(self):
                raise ZeroDivisionError("no truth")

        self.runtime.cline_in_traceback = Raising()
        exc, entries = self.failed_call()
        self.assertEqual(entries, [(FULL + "get_gke_export_routes", 6)])
        self.assertEqual(str(exc), "get_gke_export_routes() takes exactly 1 positional argument (2 given)")
        self.assertIsNone(exc.__context__)
        self.assertEqual(sys.exc_info(), (None, None, None))

    def test_an_interrupt_or_exit_in_the_read_takes_the_failure_place(self):
        # Exceptions that are not an Exception propagate from every part of the read; the
        # ordinary ones stay swallowed (above).
        runtime = self.runtime
        get = FULL + "get_gke_export_routes"

        class Raising:
            def __init__(self, error):
                self.error = error

            def __bool__(self):
                raise self.error

        class Interrupted:
            """A SIGINT that arrives while the truth test sleeps."""

            def __bool__(self):
                os.kill(os.getpid(), signal.SIGINT)
                time.sleep(5)
                return True

        class CollidingKey:
            def __init__(self, error):
                self.error = error

            def __hash__(self):
                return hash(support.SWITCH)

            def __eq__(self, other):
                raise self.error

        def in_truth_test(value):
            def place():
                runtime.cline_in_traceback = value
            return place

        def in_lookup(error):
            def place():
                runtime.__dict__.pop(support.SWITCH, None)
                runtime.__dict__[CollidingKey(error)] = None
            return place

        cases = [
            ("KeyboardInterrupt in the truth test", in_truth_test(Raising(KeyboardInterrupt("truth"))),
             KeyboardInterrupt),
            ("SystemExit in the truth test", in_truth_test(Raising(SystemExit(3))), SystemExit),
            ("SIGINT in the truth test", in_truth_test(Interrupted()), KeyboardInterrupt),
            ("KeyboardInterrupt in the lookup", in_lookup(KeyboardInterrupt("lookup")), KeyboardInterrupt),
        ]
        old_handler = signal.signal(signal.SIGINT, signal.default_int_handler)
        self.addCleanup(signal.signal, signal.SIGINT, old_handler)
        for label, place, error in cases:
            with self.subTest(label):
                place()
                try:
                    exc = support.raised(lambda: self.module.RouteInfo().get_gke_export_routes(1), BaseException)
                finally:
                    # The switch's name is absent meanwhile: nothing compares the key on its removal.
                    for key in [key for key in runtime.__dict__ if isinstance(key, CollidingKey)]:
                        del runtime.__dict__[key]
                    runtime.cline_in_traceback = False
                self.assertIs(type(exc), error)
                self.assertIsNone(exc.__context__)
                self.assertEqual(support.module_entries(exc), [(get, 6)])
        # The switch reads as before once the key is gone.
        runtime.cline_in_traceback = True
        _, entries = self.failed_call()
        self.assert_build_line_name(entries[0][0], "get_gke_export_routes")

    def test_truth_test_that_fails_a_method_itself(self):
        module = self.module
        inner = []

        class Nested:
            depth = 0

            def __bool__(self):
                if Nested.depth == 0:
                    Nested.depth += 1
                    try:
                        module.RouteInfo.add_gke_export_routes()
                    except TypeError as exc:
                        inner.append((str(exc), support.module_entries(exc)))
                    finally:
                        Nested.depth -= 1
                return False

        self.runtime.cline_in_traceback = Nested()
        exc, entries = self.failed_call()
        self.assertEqual(str(exc), "get_gke_export_routes() takes exactly 1 positional argument (2 given)")
        self.assertEqual(entries, [(FULL + "get_gke_export_routes", 6)])
        self.assertIsNone(exc.__context__)
        self.assertEqual(inner, [("add_gke_export_routes() takes exactly 2 positional arguments (0 given)",
                                  [(FULL + "add_gke_export_routes", 9)])])

    def test_truth_test_that_changes_the_switch(self):
        runtime = self.runtime

        class Changing:
            def __bool__(self):
                runtime.cline_in_traceback = True
                return False

        runtime.cline_in_traceback = Changing()
        _, entries = self.failed_call()
        self.assertEqual(entries, [(FULL + "get_gke_export_routes", 6)])
        # The store changed the dictionary: the next entry reads True.
        _, entries = self.failed_call()
        self.assert_build_line_name(entries[0][0], "get_gke_export_routes")


# A key in the runtime-support module's dictionary whose comparison fails a method: the entry of
# that inner failure must not look the switch up again (which would compare the key again, without
# end), and both failures keep their entries.
class SwitchLookupReenteredTest(support.CompiledTestCase):

    def test_a_failing_method_in_the_switch_lookup_neither_aborts_nor_loops(self):
        status, out, err = child_processes.run_in_child(switch_child_main)
        self.assertEqual(status, 0, err[-4000:])
        report = json.loads(out)
        full = support.FULL_NAME_PREFIX
        self.assertEqual(report["outer"], [["add_gke_export_routes() takes exactly 2 positional arguments (1 given)",
                                            [[full + "add_gke_export_routes", 9]]]] * 3)
        # The inner failures run from the lookup and from the store of False after it, and each
        # names its method alone: the re-entered read counts as off.
        self.assertTrue(report["inner"])
        for message, entries in report["inner"]:
            self.assertEqual(message, "get_gke_export_routes() takes exactly 1 positional argument (2 given)")
            self.assertEqual(entries, [[full + "get_gke_export_routes", 6]])


# Keys of the module's own dictionary whose hash is that of a name that an entry's frame looks up
# there (its builtins, the module's name), placed before that name, so that the lookup compares
# them; the comparison calls a C function. The failure keeps its exception and its entry.
class ModuleDictionaryKeysTest(SwitchCase):

    def test_a_compared_key_of_the_module_dictionary_leaves_the_failure_as_it_is(self):
        module_dict = vars(self.module)
        entry = [(FULL + "add_gke_export_routes", 9)]
        # A comparison that raises fails the frame where the host's lookup of that name fails
        # with it: the failure keeps its exception, without the entry.
        for name, raises in (("__builtins__", False), ("__name__", False), ("__builtins__", True),
                             ("__name__", True)):
            compared = []
            armed = []

            class Collide:
                def __hash__(self):
                    return hash(name)

                def __eq__(self, other):
                    compared.append(other)
                    if armed:
                        raise LookupError("from the comparison")
                    return False

            with self.subTest(name=name, raises=raises):
                value = module_dict.pop(name)
                key = Collide()
                module_dict[key] = None
                module_dict[name] = value
                armed.extend([True] if raises else [])
                try:
                    exc = support.raised(lambda: self.module.RouteInfo().add_gke_export_routes(), TypeError)
                finally:
                    del armed[:]
                    del module_dict[key]
                    module_dict[name] = value
                self.assertIn(name, compared)
                self.assertEqual(str(exc), "add_gke_export_routes() takes exactly 2 positional arguments (1 given)")
                dropped = raises and name in support.HOST.entry_frame_lookups
                self.assertEqual(support.module_entries(exc), [] if dropped else entry)


# ---------------------------------------------------------------------------
# Run in child interpreters, by name.

def switch_child_main():
    import faulthandler
    faulthandler.enable()
    module = support.load_compiled()
    runtime = sys.modules[support.RUNTIME_MODULE]
    inner = []

    class FailingKey:
        def __hash__(self):
            return hash(support.SWITCH)

        def __eq__(self, other):
            try:
                module.RouteInfo().get_gke_export_routes(1)
            except TypeError as exc:
                inner.append([str(exc), support.module_entries(exc)])
                raise

    runtime.__dict__.pop(support.SWITCH, None)
    runtime.__dict__[FailingKey()] = 1
    outer = []
    for _ in range(3):
        try:
            module.RouteInfo.add_gke_export_routes(module.RouteInfo())
        except TypeError as exc:
            outer.append([str(exc), support.module_entries(exc)])
    child_processes.report_json({"outer": outer, "inner": inner})


def _depth(n):
    return 0 if n == 0 else _depth(n - 1) + 1


def append_that_is_the_method_itself():
    RouteInfo = support.load_compiled().RouteInfo
    add = RouteInfo.add_gke_export_routes

    class SelfList(list):
        append = add

    def type_method():
        x = SelfList()
        x.gke_export_routes = x
        return x

    def bound_in_instance():
        x = SelfList()
        x.gke_export_routes = x
        x.append = types.MethodType(add, x)
        return x

    def bound_on_plain_object():
        x = types.SimpleNamespace()
        x.gke_export_routes = x
        x.append = types.MethodType(add, x)
        return x

    def bound_to_the_holder():
        # holder -> target whose append adds to holder again, through the host's call
        holder = types.SimpleNamespace()
        holder.gke_export_routes = types.SimpleNamespace(append=types.MethodType(add, holder))
        return holder

    for make in (type_method, bound_in_instance, bound_on_plain_object, bound_to_the_holder):
        x = make()
        route = object()
        refs = (sys.getrefcount(x), sys.getrefcount(route))
        try:
            add(x, route)
        except RecursionError:
            pass
        else:
            raise AssertionError(make.__name__ + ": no RecursionError")
        assert (sys.getrefcount(x), sys.getrefcount(route)) == refs, make.__name__
        assert not isinstance(x, list) or len(x) == 0, make.__name__
    # the recursion counter came back down
    assert _depth(sys.getrecursionlimit() - 50) == sys.getrecursionlimit() - 50
    obj = RouteInfo()
    obj.add_gke_export_routes(1)
    assert obj.gke_export_routes == [1]
    print("done")


def _plain_recursion():
    # No call that the host counts and gives back on the way down (a comparison would be one).
    _plain_recursion()


def chain_to_a_python_recursion():
    """Chains of instances, each of whose routes' `append` is the next instance's bound
    add_gke_export_routes and the last one's a Python recursion: the host raises its RecursionError
    in that recursion, at the limit, and the error (made into its instance down there) unwinds
    through every method call of the chain. A plain recursion right after must end in its own
    RecursionError, as it does for the pure class. The chains' lengths cover the nesting past the
    calls that the module counts on its own (1000), up to past the host's limit."""
    import faulthandler
    faulthandler.enable()
    classes = [("compiled", support.load_compiled().RouteInfo),
               ("pure", support.load_file("routeinfo_pure", os.path.join(support.PROJECT_ROOT,
                                                                         support.SOURCE_PATH)).RouteInfo)]

    def recurse(route):
        try:
            recurse(route)
        except RecursionError:
            raise

    report = {}
    for label, cls in classes:
        for length in range(1000, 1000 + sys.getrecursionlimit() + 100, 10):
            routes = types.SimpleNamespace(append=recurse)
            for _ in range(length):
                head = cls()
                head.gke_export_routes = routes
                routes = types.SimpleNamespace(append=head.add_gke_export_routes)
            try:
                head.add_gke_export_routes("r")
            except RecursionError:
                pass
            else:
                raise AssertionError("%s, %d: no RecursionError" % (label, length))
            try:
                _plain_recursion()
            except RecursionError:
                pass
        report[label] = "done"
    child_processes.report_json(report)


# Run in a child interpreter under another version text.

def nested_import(raise_):
    """Imports the module with a warnings filter whose message pattern imports the module again,
    in three ways, while the version warning is being issued."""
    seen = []

    class Pattern:
        def match(self, text):
            module = sys.modules.get(NAME)
            by_name = importlib.import_module(NAME)
            import tavro_gcp.res.RouteInfo as by_statement
            fresh = support.load_file(NAME, module.__file__)
            seen.append({"text": str(text), "same": [by_name is module, by_statement is module, fresh is module],
                         "has_class": hasattr(module, "RouteInfo")})
            if raise_ and len(seen) == 1:
                raise KeyError("from the filter")
            return True

    shown = []
    warnings.showwarning = lambda message, category, *rest: shown.append([category.__name__, str(message)])
    warnings.filters.insert(0, ("always", Pattern(), Warning, None, 0))
    warnings._filters_mutated()
    result = {}
    try:
        import tavro_gcp.res.RouteInfo  # noqa: F401
        result["first"] = "ok"
    except KeyError as exc:
        files = [code.co_filename for code, _ in support.traceback_frames(exc)]
        result["first"] = [str(exc), support.MODULE_NAME in sys.modules, support.SOURCE_PATH in files]
    module = support.load_compiled()
    obj = module.RouteInfo()
    obj.add_gke_export_routes("r")
    result.update(seen=seen, shown=shown, works=obj.get_gke_export_routes() == ["r"],
                  same=module is sys.modules[NAME])
    child_processes.report_json(result)


class NestedImportTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tempdir, cls.library = fake_version_support.build_library("routeinfo-reentrancy-")
        # The module's call of Py_GetVersion binds as a symbol lookup in the global scope does,
        # executable first: the preloaded function replaces it only where the interpreter lives in
        # a shared library. An executable that carries the interpreter itself (Debian's python3.11d)
        # keeps its own, so the warning these tests need is never issued there.
        code = ("import ctypes; f = ctypes.pythonapi.Py_GetVersion; f.restype = ctypes.c_char_p; "
                "print(f().decode())")
        rc, out, err = child_processes.run_child(code, env=fake_version_support.version_env(cls.library,
                                                                                            FAKE_VERSION))
        if rc != 0 or out.strip() != FAKE_VERSION:
            shutil.rmtree(cls.tempdir, ignore_errors=True)
            seen = out.strip() if rc == 0 else "a failure (%s)" % err.strip()
            raise unittest.SkipTest("preloading Py_GetVersion does not take effect here: a module's call gets "
                                    "%s (the executable carries the interpreter and binds first); these tests "
                                    "run where the interpreter is a shared library" % seen)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tempdir, ignore_errors=True)
        super().tearDownClass()

    def run_nested(self, raise_):
        rc, out, err = child_processes.run_in_child(
            nested_import, raise_, env=fake_version_support.version_env(self.library, FAKE_VERSION))
        self.assertEqual(rc, 0, err)
        return json.loads(out.strip().splitlines()[-1])

    def test_filter_imports_the_module_again(self):
        result = self.run_nested(False)
        self.assertEqual(result["first"], "ok")
        # Inside the warning the module is the one being executed, still without its class; every
        # way of importing it again hands out that same object and runs nothing twice.
        self.assertEqual(result["seen"], [{"text": MISMATCH, "same": [True, True, True], "has_class": False}])
        self.assertEqual(result["shown"], [["RuntimeWarning", MISMATCH]])
        self.assertTrue(result["works"])
        self.assertTrue(result["same"])

    def test_filter_that_raises_after_importing_again(self):
        result = self.run_nested(True)
        # The failed execution records no entry of the module and leaves no module behind; the
        # next import runs execution from the start and warns again.
        self.assertEqual(result["first"], ["'from the filter'", False, False])
        self.assertEqual(len(result["seen"]), 2)
        self.assertEqual(result["seen"][1], {"text": MISMATCH, "same": [True, True, True], "has_class": False})
        self.assertEqual(result["shown"], [["RuntimeWarning", MISMATCH]])
        self.assertTrue(result["works"])
        self.assertTrue(result["same"])


if __name__ == "__main__":
    unittest.main()
