"""A representative run of the module for valgrind (tests/valgrind/run.sh): the first import,
every method through the instance and the class, with and without keywords, every kind of failed
call with its traceback entry (build-line switch absent, off, on and a truth-tested value), the
append paths of every target kind, re-entrant appends and keyword names, threads, and imports
after a removal from sys.modules. Exits with status 0 only when every result was right."""

import collections
import gc
import importlib
import sys
import threading

from tests.python import support
from tests.python.support import ListSubclass, ListSubclassWithAppend, NoAppend

ROUNDS = 40


class Key(str):
    def __eq__(self, other):
        return str.__eq__(self, other)

    __hash__ = str.__hash__


class Truthy:
    def __bool__(self):
        return True


def expect(error, call):
    try:
        call()
    except error:
        return
    raise AssertionError("no %s from %r" % (error.__name__, call))


def methods(module):
    cls = module.RouteInfo
    obj = cls()
    route = object()
    obj.add_gke_export_routes(route)
    obj.add_gke_export_routes(route=route)
    cls.add_gke_export_routes(obj, route)
    cls.add_gke_export_routes(self=obj, route=route)
    cls.add_gke_export_routes(**{Key("route"): route, Key("self"): obj})
    assert obj.get_gke_export_routes() is obj.gke_export_routes
    assert cls.get_gke_export_routes(self=obj) == [route] * 5
    cls.__init__(obj)
    assert obj.get_gke_export_routes() == []
    for make in (list, ListSubclass, ListSubclassWithAppend, collections.deque):
        target = make()
        obj.gke_export_routes = target
        for i in range(10):
            obj.add_gke_export_routes(i)
        assert list(target) == list(range(10))


def failures(module):
    cls = module.RouteInfo
    obj = cls()
    blocked = cls()
    blocked.gke_export_routes = NoAppend()
    calls = [
        (TypeError, lambda: cls(1)),
        (TypeError, lambda: cls(x=1)),
        (TypeError, lambda: obj.get_gke_export_routes(1)),
        (TypeError, lambda: obj.get_gke_export_routes(self=obj)),
        (TypeError, lambda: obj.add_gke_export_routes()),
        (TypeError, lambda: obj.add_gke_export_routes(1, 2)),
        (TypeError, lambda: obj.add_gke_export_routes(1, route=1)),
        (TypeError, lambda: obj.add_gke_export_routes(1, x=1)),
        (TypeError, lambda: cls.add_gke_export_routes(self=obj)),
        (TypeError, lambda: cls.add_gke_export_routes(obj, **{1: 2})),
        (AttributeError, lambda: cls.get_gke_export_routes(NoAppend())),
        (AttributeError, lambda: blocked.add_gke_export_routes(1)),
        (AttributeError, lambda: cls.__init__(5)),
    ]
    runtime = sys.modules["_tavro_runtime"]
    for value in (None, False, True, Truthy()):
        if value is None:
            runtime.__dict__.pop("cline_in_traceback", None)
        else:
            runtime.cline_in_traceback = value
        for error, call in calls:
            obj.gke_export_routes = []
            expect(error, call)
    runtime.cline_in_traceback = False


def reentrancy(module):
    obj = module.RouteInfo()
    received = []

    class Dropper:
        def append(self, item):
            del obj.gke_export_routes  # the module holds the only reference to this target now
            gc.collect()
            received.append(item)

    obj.gke_export_routes = Dropper()
    obj.add_gke_export_routes(1)
    assert received == [1]
    expect(AttributeError, obj.get_gke_export_routes)

    class Calling(str):
        def __eq__(self, other):
            try:
                obj.add_gke_export_routes()
            except TypeError:
                pass
            return str.__eq__(self, other)

        __hash__ = str.__hash__

    module.RouteInfo.__init__(obj)
    module.RouteInfo.add_gke_export_routes(**{Calling("self"): obj, Calling("route"): 2})
    assert obj.gke_export_routes == [2]


def threads(module):
    obj = module.RouteInfo()

    def work(index):
        for i in range(200):
            obj.add_gke_export_routes((index, i))
            expect(TypeError, obj.add_gke_export_routes)

    workers = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert sorted(obj.gke_export_routes) == sorted((w, i) for w in range(4) for i in range(200))


def main():
    module = support.load_compiled()
    for _ in range(ROUNDS):
        methods(module)
        failures(module)
        reentrancy(module)
    threads(module)
    for _ in range(ROUNDS):
        del sys.modules[support.MODULE_NAME]
        assert importlib.import_module(support.MODULE_NAME) is module
    gc.collect()
    print("workload done")


if __name__ == "__main__":
    main()
