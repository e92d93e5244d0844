"""Threads: eight threads add 100,000 distinct routes each to one shared instance and to one
whose routes are a list subclass, while other threads call failing methods; the interpreter is
made to switch threads as often as it can. Every route ends up in each list exactly once, in the
order of its thread, and no thread sees another's exception or traceback entry: the failing
threads repeat every failing operation of the table in support.py, and two whose errors name the
thread. Threads that overlap in the store of a missing `cline_in_traceback` (the runtime-support
module's class has a `__setattr__` of its own) each read the switch correctly afterwards, and so
do a thread let in by another's store of False that leaves after it, and the one that let it in."""

import json
import subprocess
import sys
import threading
import time
import types
import unittest

from tests.python import child_processes, support

ADDERS = 8
ROUTES_PER_ADDER = 100000
FAILERS = 4
FULL = support.FULL_NAME_PREFIX


class RouteList(list):
    """A list subclass whose own append gives other threads a chance to run in the middle."""

    def append(self, item):
        list.append(self, item)


class YieldingSwitch:
    """A `cline_in_traceback` value whose truth test lets other threads run while an entry is made."""

    def __bool__(self):
        time.sleep(0)
        return True


class YieldingKey(str):
    """A keyword name whose comparison lets other threads run in the middle of binding, then fails."""

    def __eq__(self, other):
        time.sleep(0)
        raise LookupError("key %s" % threading.get_ident())

    __hash__ = str.__hash__


class YieldingAppend:
    def append(self, item):
        time.sleep(0)
        raise ValueError("refused %r" % (item,))


class StoringModule(types.ModuleType):
    """A class for the runtime-support module whose `__setattr__`, which the first entry runs to
    store False, does enough interpreted work that a short switch interval moves the other threads
    in and out of it, and gives its processor away once inside (where threads run at once on a busy
    machine, no switch interval does that). It notes each time a thread comes in while another is
    inside."""

    inside = []
    overlaps = []

    def __setattr__(self, name, value):
        if StoringModule.inside:
            StoringModule.overlaps.append(1)
        StoringModule.inside.append(threading.get_ident())
        time.sleep(0)
        for _ in range(200):
            pass
        StoringModule.inside.remove(threading.get_ident())
        types.ModuleType.__setattr__(self, name, value)


OVERLAPPERS = 4
OVERLAP_ROUNDS = 20
STORES_PER_ROUND = 200


def module_entries(exc):
    """The module's entries, with their names stripped of the build line."""
    return [(support.split_build_name(name)[0], line) for name, line in support.module_entries(exc)]


class ThreadTest(support.CompiledTestCase):

    def setUp(self):
        self.interval = sys.getswitchinterval()
        self.addCleanup(sys.setswitchinterval, self.interval)
        self.runtime = support.keep_switch(self)

    def failing_calls(self, index):
        """(call, exception type, message, entries) of each failure that failing thread `index`
        repeats: its share of the table's failing operations, each with the message it gives in
        this thread alone, and one failure whose message names the thread, so that a mix-up
        between threads shows."""
        cls = self.module.RouteInfo
        calls = []
        for op in support.OPERATIONS[index::FAILERS]:
            if op.kind != "fail" or op.line is None:
                continue
            s = support.Setup(self.module, op.target)
            exc = support.raised(lambda: op.call(s), op.error)
            calls.append((lambda op=op, s=s: op.call(s), op.error, str(exc), [support.expected_entry(op)]))
        ident = threading.get_ident()
        appender = cls()
        appender.gke_export_routes = YieldingAppend()
        own = [
            (lambda: cls.get_gke_export_routes(**{YieldingKey("self"): ident}), LookupError,
             "key %d" % ident, [(FULL + "get_gke_export_routes", 6)]),
            (lambda: appender.add_gke_export_routes(ident), ValueError, "refused %d" % ident,
             [(FULL + "add_gke_export_routes", 10)]),
        ]
        return calls + [own[index % 2]]

    def test_adders_and_failing_threads(self):
        cls = self.module.RouteInfo
        shared = cls()
        subclassed = cls()
        subclassed.gke_export_routes = RouteList()
        self.runtime.cline_in_traceback = YieldingSwitch()
        problems = []
        done = threading.Event()
        start = threading.Barrier(ADDERS + FAILERS)

        def adder(index):
            add_shared = shared.add_gke_export_routes
            add_subclassed = cls.add_gke_export_routes
            first = index * ROUTES_PER_ADDER
            start.wait()
            try:
                for route in range(first, first + ROUTES_PER_ADDER):
                    add_shared(route)
                    add_subclassed(subclassed, route=route)
            except BaseException as exc:
                problems.append("adder %d: %r" % (index, exc))

        def failer(index):
            calls = self.failing_calls(index)
            rounds = 0
            start.wait()
            while not done.is_set() or rounds < 100:
                rounds += 1
                for call, error, message, entries in calls:
                    try:
                        call()
                    except error as exc:
                        got = module_entries(exc)
                        if str(exc) != message or got != entries:
                            problems.append("failer %d: %s %r with entries %r" % (index, type(exc).__name__,
                                                                                   str(exc), got))
                            return
                    except BaseException as exc:
                        problems.append("failer %d: unexpected %r" % (index, exc))
                        return
                    else:
                        problems.append("failer %d: no %s" % (index, error.__name__))
                        return
                    if sys.exc_info()[0] is not None:
                        problems.append("failer %d: an exception left over" % index)
                        return

        sys.setswitchinterval(1e-6)
        adders = [threading.Thread(target=adder, args=(i,)) for i in range(ADDERS)]
        failers = [threading.Thread(target=failer, args=(i,)) for i in range(FAILERS)]
        for thread in adders + failers:
            thread.start()
        for thread in adders:
            thread.join()
        done.set()
        for thread in failers:
            thread.join()
        sys.setswitchinterval(self.interval)

        self.assertEqual(problems, [])
        total = ADDERS * ROUTES_PER_ADDER
        for routes in (shared.gke_export_routes, subclassed.gke_export_routes):
            self.assertEqual(len(routes), total)
            self.assertEqual(sorted(routes), list(range(total)))
            # Each thread's routes keep their order.
            for index in range(ADDERS):
                own = [r for r in routes if r // ROUTES_PER_ADDER == index]
                self.assertEqual(own, list(range(index * ROUTES_PER_ADDER, (index + 1) * ROUTES_PER_ADDER)))
        self.assertIs(type(subclassed.gke_export_routes), RouteList)
        # The threads did interleave.
        firsts = [r // ROUTES_PER_ADDER for r in shared.gke_export_routes[:total // 2]]
        self.assertGreater(len(set(firsts)), 1)

    def test_threads_overlapping_in_the_store_of_false_each_read_the_switch_afterwards(self):
        cls = self.module.RouteInfo
        runtime = self.runtime
        del StoringModule.overlaps[:]
        runtime.__class__ = StoringModule
        self.addCleanup(setattr, runtime, "__class__", types.ModuleType)
        problems = []
        overlapped = threading.Barrier(OVERLAPPERS)
        one_at_a_time = threading.Lock()

        def overlapper(index):
            for round_ in range(OVERLAP_ROUNDS):
                # Every entry finds the switch missing and stores False, mostly while other threads
                # are inside the same store.
                for _ in range(STORES_PER_ROUND):
                    runtime.__dict__.pop(support.SWITCH, None)
                    support.raised(cls.get_gke_export_routes, TypeError)
                overlapped.wait()
                with one_at_a_time:
                    # A new value: the next entry, this thread's own, reads the switch again.
                    runtime.__dict__[support.SWITCH] = True
                    exc = support.raised(cls.get_gke_export_routes, TypeError)
                    names = [name for name, _ in support.module_entries(exc)]
                    if len(names) != 1 or support.split_build_name(names[0])[1] is None:
                        problems.append("thread %d, round %d: %r" % (index, round_, names))
                overlapped.wait()

        sys.setswitchinterval(1e-6)
        threads = [threading.Thread(target=overlapper, args=(i,)) for i in range(OVERLAPPERS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        sys.setswitchinterval(self.interval)
        self.assertTrue(StoringModule.overlaps, "no thread came into the store while another was inside")
        self.assertEqual(problems, [])

        # And so does this thread, which stayed out of it.
        runtime.__dict__[support.SWITCH] = True
        entries = support.module_entries(support.raised(cls.get_gke_export_routes, TypeError))
        self.assertEqual(len(entries), 1)
        self.assertIsNotNone(support.split_build_name(entries[0][0])[1], entries)


# ---------------------------------------------------------------------------
# A thread that another thread's store of False lets in, and that leaves after the other, must
# leave every thread reading the switch correctly. In a child of its own: the runtime-support
# module's class is replaced for good.

CHILD_TIMEOUT = 120


def overlapping_store_child_main():
    """Thread t comes into the store of False while the main thread is inside it, and leaves
    after it: both sleep in the runtime-support module's `__setattr__`."""
    import faulthandler
    import threading
    import time
    import traceback
    faulthandler.enable()
    cls = support.load_compiled().RouteInfo
    runtime = sys.modules[support.RUNTIME_MODULE]
    names = {}

    def entry(key):
        try:
            cls.get_gke_export_routes()
        except TypeError as exc:
            names[key] = traceback.extract_tb(exc.__traceback__)[-1].name

    t = threading.Thread(target=entry, args=("let in",))

    class Slow(types.ModuleType):
        def __setattr__(self, name, value):
            if threading.current_thread() is t:
                time.sleep(0.4)
            else:
                if t.ident is None:
                    t.start()
                time.sleep(0.1)
            types.ModuleType.__setattr__(self, name, value)

    runtime.__class__ = Slow
    runtime.__dict__.pop(support.SWITCH, None)
    entry("letting in")
    t.join()
    runtime.cline_in_traceback = True
    entry("afterwards")
    child_processes.report_json(names)


class StoreOverlapInChildTest(support.CompiledTestCase):

    def test_a_thread_let_in_by_the_store_of_false_leaves_the_switch_readable(self):
        try:
            status, out, err = child_processes.run_in_child(overlapping_store_child_main, timeout=CHILD_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("the child did not end within %d s" % CHILD_TIMEOUT)
        self.assertEqual(status, 0, "the child failed:\n" + err[-4000:])
        report = json.loads(out)
        full = support.FULL_NAME_PREFIX + "get_gke_export_routes"
        # The switch was missing for both overlapping reads.
        self.assertEqual(report["letting in"], full)
        self.assertEqual(report["let in"], full)
        self.assertEqual(support.split_build_name(report["afterwards"])[0], full)
        self.assertIsNotNone(support.split_build_name(report["afterwards"])[1], report["afterwards"])


if __name__ == "__main__":
    unittest.main()
