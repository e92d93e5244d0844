"""The ways into a method's function object: a plain call (vectorcall from 3.8), the type's
tp_call with a positional tuple and a keyword dictionary, PyObject_Call with a dictionary as it is,
a method call on an instance (which, from 3.8, the function type takes as a method descriptor,
with no bound method) and a bound method. Every way binds alike and fails with the same message
and the same traceback entries; a call chain that never leaves C code ends in RecursionError."""

import sys
import threading

from tests.python import support

PREFIX = support.FULL_NAME_PREFIX
GET = PREFIX + "get_gke_export_routes"
ADD = PREFIX + "add_gke_export_routes"
INIT = PREFIX + "__init__"

# Type flags of the host's call protocol (Include/object.h).
HAVE_VECTORCALL = 1 << 11
METHOD_DESCRIPTOR = 1 << 17


def outcome(call):
    """("result", value) or ("error", type name, message, the module's entries as (name, line))."""
    try:
        return ("result", call())
    except Exception as exc:
        entries = [(code.co_name, line) for code, line in support.module_frames(exc)]
        return ("error", type(exc).__name__, str(exc), entries)


class CallPathTest(support.CompiledTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.RouteInfo = cls.module.RouteInfo
        cls.function_type = type(cls.RouteInfo.__dict__["get_gke_export_routes"])

    def paths(self, name):
        """(label, call(obj, *args, **kwargs)) of every way into the method `name`."""
        func = self.RouteInfo.__dict__[name]
        slot = self.function_type.__call__
        return [
            ("plain call", lambda *a, **k: func(*a, **k)),
            ("tp_call", lambda *a, **k: slot(func, *a, **k)),
            ("PyObject_Call", lambda *a, **k: support.object_call(func, a, k)),
            ("method call", lambda o, *a, **k: getattr(o, name)(*a, **k) if isinstance(o, self.RouteInfo)
             else func(o, *a, **k)),
            ("bound method", lambda o, *a, **k: func.__get__(o, type(o))(*a, **k)),
        ]

    def test_the_host_calls_through_vectorcall_from_3_8(self):
        flags = self.function_type.__flags__
        expected = bool(support.HOST.vectorcall)
        self.assertEqual(bool(flags & HAVE_VECTORCALL), expected)
        self.assertEqual(bool(flags & METHOD_DESCRIPTOR), expected)
        # tp_call stays, whatever the host calls through.
        self.assertIn("__call__", vars(self.function_type))

    def test_every_path_binds_and_fails_alike(self):
        R = self.RouteInfo
        o, r = R(), object()
        cases = [
            # (method, positional arguments after the instance, keywords, expected outcome)
            ("add_gke_export_routes", (r,), {}, ("result", None)),
            ("add_gke_export_routes", (), {"route": r}, ("result", None)),
            ("get_gke_export_routes", (), {}, ("result", o.gke_export_routes)),
            ("add_gke_export_routes", (), {}, ("error", "TypeError",
             "add_gke_export_routes() takes exactly 2 positional arguments (1 given)", [(ADD, 9)])),
            ("add_gke_export_routes", (r, r), {}, ("error", "TypeError",
             "add_gke_export_routes() takes exactly 2 positional arguments (3 given)", [(ADD, 9)])),
            ("add_gke_export_routes", (r,), {"x": 1}, ("error", "TypeError",
             "add_gke_export_routes() got an unexpected keyword argument 'x'", [(ADD, 9)])),
            ("add_gke_export_routes", (r,), {"route": r}, ("error", "TypeError",
             "add_gke_export_routes() got multiple values for keyword argument 'route'", [(ADD, 9)])),
            ("get_gke_export_routes", (), {"self": o}, ("error", "TypeError",
             "get_gke_export_routes() got multiple values for keyword argument 'self'", [(GET, 6)])),
            ("__init__", (1,), {}, ("error", "TypeError",
             "__init__() takes exactly 1 positional argument (2 given)", [(INIT, 3)])),
        ]
        for name, args, kwargs, expected in cases:
            for label, call in self.paths(name):
                with self.subTest(method=name, args=args, kwargs=sorted(kwargs), path=label):
                    got = outcome(lambda: call(o, *args, **kwargs))
                    if expected[0] == "result" and expected[1] is not None:
                        self.assertEqual(got[0], "result", got)
                        self.assertIs(got[1], expected[1])
                    else:
                        self.assertEqual(got, expected)
                    del o.gke_export_routes[:]

    def test_keyword_names_that_are_not_text(self):
        o, r = self.RouteInfo(), object()
        # 3.8's vectorcall hands a dictionary's keys over unchecked; the module checks them.
        for name in ("__init__", "get_gke_export_routes", "add_gke_export_routes"):
            func = self.RouteInfo.__dict__[name]
            for label, call in (("PyObject_Call", lambda: support.object_call(func, (o,), {1: r})),
                                ("tp_call", lambda: self.function_type.__call__(func, o, **{1: r})),
                                ("plain call", lambda: func(o, **{1: r}))):
                with self.subTest(method=name, path=label):
                    got = outcome(call)
                    self.assertEqual(got, ("error", "TypeError", "keywords must be strings", []))
        self.assertEqual(o.gke_export_routes, [])

    def test_a_chain_that_never_leaves_c_code_ends_in_recursion_error(self):
        R = self.RouteInfo

        class S(R):
            gke_export_routes = property(R.get_gke_export_routes)

        notes = []

        def recurse():
            try:
                return S.__new__(S).get_gke_export_routes()
            except RecursionError as exc:
                # 3.12's host notes "Normalization failed" on an error whose making it refused.
                notes.append(getattr(exc, "__notes__", None))
                raise

        for label in ("main thread", "another thread", "again"):
            with self.subTest(where=label):
                if label == "another thread":
                    # A stack as large as the main thread's, whatever the C library's default
                    # for threads (musl's is far smaller than the host's recursion limit needs).
                    result = []
                    old_size = threading.stack_size(8 << 20)
                    try:
                        thread = threading.Thread(target=lambda: result.append(outcome(recurse)))
                        thread.start()
                    finally:
                        threading.stack_size(old_size)
                    thread.join()
                    got = result[0]
                else:
                    got = outcome(recurse)
                self.assertEqual(got[:2], ("error", "RecursionError"))
                self.assertIn("maximum recursion depth exceeded", got[2])
                self.assertEqual(notes, [None])
                del notes[:]
        # Every call that the guard counted has given its count back: the module still calls.
        o, r = R(), object()
        o.add_gke_export_routes(r)
        self.assertEqual(o.get_gke_export_routes(), [r])

    def test_threads_nested_at_one_time_each_have_their_own_depth(self):
        # Each thread's nesting counts against its own depth, as the host's nested Python calls
        # do: two threads held 400 module calls deep leave a third the whole depth for a chain of
        # its own. (Each level is a module call whose routes' Python `append` calls the module
        # again on the next instance; from 3.12 the host's count of C calls ends such a chain of
        # one thread at about 500 levels.)
        R = self.RouteInfo
        depth = 400

        class Routes(list):
            def append(self, route):
                if self.next is None:
                    self.at_bottom()
                else:
                    self.next.add_gke_export_routes(route)

        def chain(at_bottom):
            head = None
            for _ in range(depth):
                obj, routes = R(), Routes()
                routes.next, routes.at_bottom = head, at_bottom
                obj.gke_export_routes = routes
                head = obj
            return lambda: head.add_gke_export_routes(object())

        release = threading.Event()
        results = {}

        def run(name, call, done):
            results[name] = outcome(call)
            done.set()  # also when the call failed before it was held

        def holder(name):
            held = threading.Event()

            def hold():
                held.set()
                if not release.wait(60):
                    raise AssertionError("never released")

            thread = threading.Thread(target=run, args=(name, chain(hold), held))
            thread.start()
            return thread, held

        old_limit = sys.getrecursionlimit()
        # A stack for each thread as large as the nesting needs, whatever the C library's default.
        old_size = threading.stack_size(16 << 20)
        sys.setrecursionlimit(max(old_limit, 10 * depth))
        held_threads = []
        try:
            for name in ("first held", "second held"):
                thread, held = holder(name)
                held_threads.append(thread)
                self.assertTrue(held.wait(60))
            third = threading.Thread(target=run, args=("third", chain(lambda: None), threading.Event()))
            third.start()
            third.join()
        finally:
            release.set()
            for thread in held_threads:
                thread.join()
            sys.setrecursionlimit(old_limit)
            threading.stack_size(old_size)
        # (An error's entries, one a level, are left out of the comparison.)
        self.assertEqual({name: got[:3] for name, got in results.items()},
                         {"first held": ("result", None), "second held": ("result", None),
                          "third": ("result", None)})

    def test_deep_python_recursion_through_the_methods_still_works(self):
        # The guard counts nested calls of the module's functions only: a Python recursion that
        # calls a method at each level, to well within the host's limit, is untouched.
        o, r = self.RouteInfo(), object()
        depth = min(500, sys.getrecursionlimit() // 4)

        def down(n):
            o.add_gke_export_routes(r)
            return 0 if n == 0 else down(n - 1) + 1

        self.assertEqual(down(depth), depth)
        self.assertEqual(len(o.gke_export_routes), depth + 1)
