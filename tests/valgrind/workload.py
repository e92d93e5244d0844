"""A representative run of the module for valgrind (tests/valgrind/run.sh): the first import,
every operation of the table in tests/python/support.py (every method through the instance and
the class, with and without keywords, on every target kind, and every kind of failed call with its
traceback entry, in every state of the build-line switch), re-entrant appends and keyword names,
threads, and imports after a removal from sys.modules. Exits with status 0 only when every result
was right."""

import gc
import importlib
import sys
import threading

from tests.python import support

ROUNDS = 40


def expect(error, call):
    support.raised(call, error)


def operations(module):
    """Every operation of the table in support.py; the adds on every target that takes a route,
    the failures in every state of the build-line switch (support.SWITCH_VALUES)."""
    for op in support.OPERATIONS:
        if op.kind == "fail":
            continue
        for on_target in support.on_targets(op) if op.kind == "add" else [op]:
            s = support.Setup(module, on_target.target)
            before = list(s.target)
            result = on_target.call(s)
            if op.kind == "add":
                assert result is None and list(s.target) == before + [s.route], support.op_label(on_target)
            elif op.kind == "get":
                assert result is s.target, op.label
            elif op.kind == "init":
                assert result is None and s.obj.gke_export_routes == [], op.label
            else:
                assert type(result) is s.cls and result.gke_export_routes == [], op.label
    for value in support.SWITCH_VALUES.values():
        support.set_switch(value)
        for op in support.OPERATIONS:
            if op.kind == "fail":
                s = support.Setup(module, op.target)
                exc = support.raised(lambda: op.call(s), op.error)
                entries = support.module_entries(exc)
                expected = support.expected_entry(op)
                assert (entries[-1][1] if entries else None) == (expected[1] if expected else None), op.label
    support.set_switch(False)
    support.RAISER.last = None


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
        operations(module)
        reentrancy(module)
    threads(module)
    for _ in range(ROUNDS):
        del sys.modules[support.MODULE_NAME]
        assert importlib.import_module(support.MODULE_NAME) is module
    gc.collect()
    print("workload done")


if __name__ == "__main__":
    main()
