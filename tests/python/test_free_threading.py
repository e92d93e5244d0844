"""Threads at once, as the free-threaded build (3.13t) runs them: many threads append to and read
one instance, fail its methods, toggle and churn the build-line switch, read the function objects'
lazily made fields, nest C-only call chains and import the module, all at the same time. Every
append is kept in its thread's order and no reader sees the list shrink; every failing call has its
own message and entry; a true switch is never read as off; one first read makes one annotations
dictionary; every chain ends in RecursionError. Under an interpreter with the global lock the same
cases run (their interleavings are coarser there), and one case holds for both kinds: any number of
threads may be inside the switch's lookup at once, also across a fork."""

import importlib
import os
import subprocess
import sys
import sysconfig
import tempfile
import threading
import types
import unittest

from tests.python import child_processes, support

FULL = support.FULL_NAME_PREFIX
ADDERS = 8
READERS = 2
ROUTES_PER_ADDER = 20000
FAILERS = 4
CHILD_TIMEOUT = 300


class Countdown:
    """How many threads of a kind are still at work: each says it is done once, under a lock (an
    unlocked `n -= 1` of two threads at once can lose one, with or without the global lock, and the
    others would then wait for ever)."""

    def __init__(self, count):
        self._lock = threading.Lock()
        self._count = count

    def done(self):
        with self._lock:
            self._count -= 1

    def __bool__(self):
        return self._count > 0


def run_threads(targets):
    """Starts one thread per (function, args) behind one barrier and joins them all; the problems
    the functions report, each a text, and any exception a thread ended with."""
    problems = []
    start = threading.Barrier(len(targets))

    def run(function, args):
        start.wait()
        try:
            function(*args)
        except BaseException as exc:
            problems.append("%s%r: %r" % (function.__name__, args, exc))

    threads = [threading.Thread(target=run, args=target) for target in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return problems


def failing_calls(module):
    """(call, error, message, entry) of each failing operation of the table that has an entry.
    Each is made once here with the switch off and once on, so that the threads find the entries'
    code objects made: the host's own interning of a new code object's names races with another
    thread's making one (ThreadSanitizer reports it in the host's code)."""
    runtime = sys.modules[support.RUNTIME_MODULE]
    absent = object()
    saved = runtime.__dict__.get(support.SWITCH, absent)
    calls = []
    for op in support.OPERATIONS:
        if op.kind != "fail" or op.line is None:
            continue
        s = support.Setup(module, op.target)
        runtime.cline_in_traceback = True
        support.raised(lambda: op.call(s), op.error)
        runtime.cline_in_traceback = False
        exc = support.raised(lambda: op.call(s), op.error)
        calls.append((lambda op=op, s=s: op.call(s), op.error, str(exc), support.expected_entry(op)))
    support.set_switch(None if saved is absent else saved)
    return calls


def check_failure(call, error, message, entry, problems, with_build_line=None):
    """Makes the failing call and notes what differs from its lone outcome: the message, the one
    entry of the module, and, when `with_build_line` is given, whether the entry names a build line."""
    try:
        call()
    except error as exc:
        entries = support.module_entries(exc)
        names = [support.split_build_name(name) for name, _ in entries]
        got = [(name, line) for (name, _), (_, line) in zip(names, entries)]
        if str(exc) != message or got != [entry]:
            problems.append("%r with entries %r, not %r" % (str(exc), got, [entry]))
        elif with_build_line is not None and (names[0][1] is not None) != with_build_line:
            problems.append("%s: build line %r with the switch %s" % (entry[0], names[0][1], with_build_line))
    else:
        problems.append("no %s" % error.__name__)


class SharedInstanceTest(support.CompiledTestCase):

    def setUp(self):
        self.interval = sys.getswitchinterval()
        self.addCleanup(sys.setswitchinterval, self.interval)
        sys.setswitchinterval(1e-6)
        self.runtime = support.keep_switch(self)

    def test_appends_readers_and_failures_on_one_instance(self):
        obj = self.module.RouteInfo()
        calls = failing_calls(self.module)
        problems = []
        adding = Countdown(ADDERS)

        def adder(index):
            add = obj.add_gke_export_routes
            first = index * ROUTES_PER_ADDER
            try:
                for route in range(first, first + ROUTES_PER_ADDER):
                    add(route)
            finally:
                adding.done()

        def reader():
            get = obj.get_gke_export_routes
            seen = 0
            while adding:
                routes = get()
                length = len(routes)
                if length < seen:
                    problems.append("the list went from %d to %d routes" % (seen, length))
                    return
                if length and not isinstance(routes[length - 1], int):
                    problems.append("route %d is %r" % (length - 1, routes[length - 1]))
                    return
                seen = length

        def failer(index):
            rounds = 0
            while adding or rounds < 3:
                rounds += 1
                for call, error, message, entry in calls[index::FAILERS]:
                    check_failure(call, error, message, entry, problems)
                if len(problems) > 10:
                    return

        problems += run_threads([(adder, (i,)) for i in range(ADDERS)] + [(reader, ())] * READERS +
                                [(failer, (i,)) for i in range(FAILERS)])
        self.assertEqual(problems[:10], [])
        routes = obj.gke_export_routes
        total = ADDERS * ROUTES_PER_ADDER
        self.assertEqual(len(routes), total)
        self.assertEqual(sorted(routes), list(range(total)))
        for index in range(ADDERS):
            own = [r for r in routes if r // ROUTES_PER_ADDER == index]
            self.assertEqual(own, list(range(index * ROUTES_PER_ADDER, (index + 1) * ROUTES_PER_ADDER)))

    def test_a_true_switch_reads_true_while_its_dictionary_changes(self):
        # The switch stays True while other threads store other attributes of the runtime-support
        # module: each store changes the dictionary, so that entries look the switch up again.
        cls = self.module.RouteInfo
        runtime = self.runtime
        runtime.cline_in_traceback = True
        problems = []
        failing = Countdown(FAILERS)
        calls = failing_calls(self.module)

        def churner(index):
            name = "churn_%d" % index
            count = 0
            while failing:
                setattr(runtime, name, count)
                count += 1
            delattr(runtime, name)

        def failer(index):
            try:
                for _ in range(300):
                    for call, error, message, entry in calls[index::FAILERS]:
                        check_failure(call, error, message, entry, problems, with_build_line=True)
                    if problems:
                        break
            finally:
                failing.done()

        problems += run_threads([(churner, (i,)) for i in range(2)] + [(failer, (i,)) for i in range(FAILERS)])
        self.assertEqual(problems[:10], [])
        exc = support.raised(cls.get_gke_export_routes, TypeError)
        self.assertIsNotNone(support.split_build_name(support.module_entries(exc)[0][0])[1])

    def test_toggled_switch_then_every_thread_reads_it(self):
        cls = self.module.RouteInfo
        runtime = self.runtime
        problems = []
        toggling = [True]
        calls = failing_calls(self.module)

        def toggler():
            values = [True, False, support.Truthy(), None]
            for i in range(20000):
                value = values[i % len(values)]
                if value is None:
                    runtime.__dict__.pop(support.SWITCH, None)
                else:
                    runtime.cline_in_traceback = value
            toggling[0] = False

        def failer(index):
            while toggling[0]:
                for call, error, message, entry in calls[index::FAILERS]:
                    check_failure(call, error, message, entry, problems)
                if problems:
                    return

        problems += run_threads([(toggler, ())] + [(failer, (i,)) for i in range(FAILERS)])
        self.assertEqual(problems[:10], [])
        # Settled: every thread reads the switch as it now is.
        for value in (True, False):
            runtime.cline_in_traceback = value
            found = []
            problems = run_threads([(lambda: found.append(support.module_entries(
                support.raised(cls.get_gke_export_routes, TypeError))[0][0]), ())] * 8)
            self.assertEqual(problems, [])
            self.assertEqual({support.split_build_name(name)[1] is not None for name in found}, {value})

    def test_first_reads_of_a_function_objects_fields_make_one_value(self):
        func = self.module.RouteInfo.__dict__["add_gke_export_routes"]
        threads = 8
        for _ in range(50):
            del func.__annotations__  # the next read makes a new dictionary
            seen = []
            docs = []

            def read(index):
                seen.append(func.__annotations__)
                func.__doc__ = "doc %d" % index
                docs.append(func.__doc__)
                seen.append(func.__annotations__)
                if func.__name__ != "add_gke_export_routes" or func.__qualname__ != "RouteInfo.add_gke_export_routes":
                    raise AssertionError(func.__name__)

            self.assertEqual(run_threads([(read, (i,)) for i in range(threads)]), [])
            self.assertEqual(len({id(annotations) for annotations in seen}), 1)
            self.assertIs(seen[0], func.__annotations__)
            self.assertEqual(len(docs), threads)
            self.assertTrue(all(doc.startswith("doc ") for doc in docs))
        func.__doc__ = None


# ---------------------------------------------------------------------------
# In children of their own: a chain that overflows the C stack ends the process; a fork and the
# first import change the process for good.

def nesting_child_main(threads, calls, rounds):
    """In each round, each thread makes many plain calls at once with the others, then a chain of
    calls that never leaves C code: a property whose getter is the module's get, read by that same
    get. A count of nested calls shared by the threads would drift from its lost updates, round by
    round, until a chain overflows the C stack."""
    import faulthandler
    faulthandler.enable()
    cls = support.load_compiled().RouteInfo
    get = cls.get_gke_export_routes

    class Deep:
        gke_export_routes = property(get)

    obj = cls()
    add = obj.add_gke_export_routes
    results = []
    start = threading.Barrier(threads, timeout=60)

    def run():
        for _ in range(rounds):
            start.wait()
            for i in range(calls):
                add(i)
                get(obj)
            start.wait()
            try:
                get(Deep())
            except RecursionError:
                results.append("RecursionError")
            else:
                results.append("no error")

    # The host's count of C calls assumes a stack of megabytes: musl gives a thread 128 KiB, in
    # which a chain of C calls ends the process before the count refuses it, whatever the code.
    if "musl" in (sysconfig.get_config_var("HOST_GNU_TYPE") or ""):
        threading.stack_size(16 << 20)
    # The entry's code object made before the threads start: the host's interning of a new code
    # object's names races when two threads make one at once (the host's own report).
    try:
        get(Deep())
    except RecursionError:
        pass
    workers = [threading.Thread(target=run) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    child_processes.report_json(results)


def import_child_main(threads, rounds):
    """Threads import the module at once, and then remove it from sys.modules and import it again,
    each time at once with the others; every import gives the one module object. Warnings are
    errors: a free-threaded host that turned its lock back on for the module would warn."""
    import faulthandler
    import warnings
    faulthandler.enable()
    warnings.simplefilter("error")
    found = []
    start = threading.Barrier(threads, timeout=60)

    def run():
        start.wait()
        found.append(importlib.import_module(support.MODULE_NAME))
        for _ in range(rounds):
            # One thread removes the module while no import is under way (the host's import of it
            # expects to find it in sys.modules when it ends), then all import it at once.
            if start.wait() == 0:
                sys.modules.pop(support.MODULE_NAME, None)
            start.wait()
            found.append(importlib.import_module(support.MODULE_NAME))

    workers = [threading.Thread(target=run) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    module = support.load_compiled()
    gil = getattr(sys, "_is_gil_enabled", lambda: True)()
    child_processes.report_json({"imports": len(found), "objects": len({id(m) for m in found}),
                                 "same": all(m is module for m in found), "works": support.exercise(module.RouteInfo),
                                 "gil": gil})


def direct_creation_child_main(threads, rounds):
    """Before any import, threads create the module from its spec and execute it at once, as a
    loader of their own would (the import system makes one creation at a time; these do not). Of
    the module objects, only one is executed: every other execution is refused, and every creation
    after it gives the executed one."""
    import _imp
    import faulthandler
    faulthandler.enable()
    spec = support.extension_spec()
    executed = []
    refused = []
    start = threading.Barrier(threads, timeout=60)

    def run():
        for _ in range(rounds):
            start.wait()
            module = _imp.create_dynamic(spec)
            try:
                _imp.exec_dynamic(module)
            except RuntimeError as exc:
                refused.append(str(exc))
            else:
                executed.append(module)

    workers = [threading.Thread(target=run) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    module = sys.modules[support.MODULE_NAME]  # entered by the execution (no spec: not an import)
    child_processes.report_json({"calls": len(executed) + len(refused), "objects": len({id(m) for m in executed}),
                                 "the imported one": all(m is module for m in executed),
                                 "refusals": sorted(set(refused)), "works": support.exercise(module.RouteInfo)})


PARKED = 64


def parked_readers_child_main():
    """PARKED threads wait inside the switch's lookup (a key of the runtime-support module's
    dictionary whose hash is the switch's, and whose comparison waits), the switch being True; then
    one more thread fails a method, and a forked child fails one. Each entry's name, and whether it
    has a build line."""
    import faulthandler
    faulthandler.enable()
    main = threading.current_thread()
    gate = threading.Event()
    arrived = threading.Semaphore(0)
    parking = [False]

    class Collider:
        def __hash__(self):
            return hash(support.SWITCH)

        def __eq__(self, other):
            if parking[0] and threading.current_thread() is not main:
                arrived.release()
                gate.wait(60)
            return False

    runtime = types.ModuleType(support.RUNTIME_MODULE)
    runtime.__dict__[Collider()] = None
    runtime.cline_in_traceback = True
    sys.modules[support.RUNTIME_MODULE] = runtime
    cls = support.load_compiled().RouteInfo
    lines = []

    def fail():
        exc = support.raised(cls.get_gke_export_routes, TypeError)
        lines.append(support.split_build_name(support.module_entries(exc)[0][0])[1] is not None)

    fail()  # its code object made: the host's interning of a new one's names races (see failing_calls)
    lines.pop()
    runtime.cline_in_traceback = False  # a change: the next entries look the switch up again
    runtime.cline_in_traceback = True
    parking[0] = True
    workers = [threading.Thread(target=fail) for _ in range(PARKED)]
    for worker in workers:
        worker.start()
    parked = 0
    while parked < PARKED and arrived.acquire(timeout=30):
        parked += 1
    # One more: it waits in the lookup too, or (with a bound on the readers) ends at once.
    extra = threading.Thread(target=fail)
    extra.start()
    extra_parked = arrived.acquire(timeout=2)
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read)
            exc = support.raised(cls.get_gke_export_routes, TypeError)
            has_line = support.split_build_name(support.module_entries(exc)[0][0])[1] is not None
            os.write(write, b"1" if has_line else b"0")
            status = 0
        finally:
            os._exit(status)
    os.close(write)
    forked = os.read(read, 1).decode()
    os.close(read)
    _, status = os.waitpid(pid, 0)
    gate.set()
    for worker in workers + [extra]:
        worker.join()
    child_processes.report_json({"parked": parked, "extra parked": extra_parked, "lines": lines,
                                 "forked": forked, "fork status": status})


class ChildTest(support.CompiledTestCase):

    def run_child(self, function, *args, env=None):
        try:
            status, out, err = child_processes.run_in_child(function, *args, env=env, timeout=CHILD_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("the child did not end within %d s" % CHILD_TIMEOUT)
        self.assertEqual(status, 0, "the child failed:\n" + err[-4000:])
        import json
        return json.loads(out.splitlines()[-1])

    def test_c_only_chains_in_every_thread_end_in_recursion_error(self):
        threads, rounds = 8, 20
        self.assertEqual(self.run_child(nesting_child_main, threads, 5000, rounds),
                         ["RecursionError"] * threads * rounds)

    def test_imports_at_once_give_one_module_object(self):
        threads, rounds = 8, 20
        # Without PYTHON_GIL=0: the module's own slot keeps the free-threaded host's lock off.
        report = self.run_child(import_child_main, threads, rounds, env={"PYTHON_GIL": None})
        self.assertEqual(report, {"imports": threads * (rounds + 1), "objects": 1, "same": True, "works": True,
                                  "gil": not support.HOST.free_threaded})

    def test_direct_creations_at_once_execute_one_module_object(self):
        threads, rounds = 8, 20
        # The host's own creation steps write the module definition and the module object they
        # are handed without a lock (PyModuleDef_Init, _PyImport_RunModInitFunc,
        # PyModule_FromDefAndSpec2, and the state pointer in PyModule_ExecDef, which another
        # creation's slot reads through _PyModule_GetState to free the block the last execution
        # recorded, under the module's own lock): under ThreadSanitizer those reports of the host's
        # writes are suppressed, and any other in the module's own code still fails the child.
        with tempfile.TemporaryDirectory() as folder:
            suppressions = os.path.join(folder, "host.supp")
            with open(suppressions, "w") as handle:
                handle.write("race:PyModuleDef_Init\nrace:_PyImport_RunModInitFunc\n"
                             "race:PyModule_FromDefAndSpec2\nrace:PyModule_ExecDef\nrace:_PyModule_GetState\n")
            options = " ".join(filter(None, [os.environ.get("TSAN_OPTIONS"), "suppressions=" + suppressions]))
            report = self.run_child(direct_creation_child_main, threads, rounds, env={"TSAN_OPTIONS": options})
        refusals = report.pop("refusals")
        self.assertEqual(report, {"calls": threads * rounds, "objects": 1, "the imported one": True, "works": True})
        self.assertLessEqual(set(refusals), {"Module 'RouteInfo' has already been imported. Re-initialisation is "
                                             "not supported."})

    def test_any_number_of_threads_inside_the_switch_lookup_and_a_fork(self):
        # The fork leaves the child's copies of the other threads behind on purpose: under
        # ThreadSanitizer, that is no report (races still are).
        options = " ".join(filter(None, [os.environ.get("TSAN_OPTIONS"), "report_thread_leaks=0"]))
        report = self.run_child(parked_readers_child_main, env={"TSAN_OPTIONS": options})
        self.assertEqual(report["parked"], PARKED)
        # The thread after them reads the switch in its own right: it waits in the lookup as well.
        self.assertTrue(report["extra parked"], "the thread after %d readers did not look the switch up" % PARKED)
        self.assertEqual(report["lines"], [True] * (PARKED + 1))
        # A fork's child, whose other threads are gone, reads the switch too.
        self.assertEqual((report["forked"], report["fork status"]), ("1", 0))


if __name__ == "__main__":
    unittest.main()
