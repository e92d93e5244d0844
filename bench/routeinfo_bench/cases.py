"""The measured calls, and the loops that make them.

Every figure is a loop of N calls inside a function minus the same loop with no iterations, so
it is the cost of one loop iteration that makes the call."""

import collections
import itertools
import textwrap

from .contenders import CONTENDERS, FLOOR


class RouteList(list):
    """A list subclass as the routes attribute: `append` goes through the method lookup."""


def fresh(cls):
    return cls()


def with_routes(kind):
    def prepare(cls):
        obj = cls()
        obj.gke_export_routes = kind()
        return obj
    return prepare


# key, name in the tables, the statement in the loop, the loop's setup (as `prepare(class)` ->
# o), number factor, contenders.
Case = collections.namedtuple("Case", "key name stmt prepare factor contenders")
CASES = [
    Case("add", "add", "o.add_gke_export_routes(r)", fresh, 1, CONTENDERS),
    Case("get", "get", "o.get_gke_export_routes()", fresh, 1, CONTENDERS),
    Case("new", "new", "RouteInfo()", fresh, 1, CONTENDERS),
    Case("add_class_kw", "kw, class", "RouteInfo.add_gke_export_routes(self=o, route=r)", fresh, 1,
         CONTENDERS),
    Case("add_kw", "kw", "o.add_gke_export_routes(route=r)", fresh, 1, CONTENDERS),
    Case("fail", "fail", "try:\n    o.add_gke_export_routes()\nexcept TypeError:\n    pass", fresh, 0.1,
         CONTENDERS),
    Case("add_list_subclass", "add, subclass", "o.add_gke_export_routes(r)", with_routes(RouteList), 1,
         CONTENDERS),
    Case("add_deque", "add, deque", "o.add_gke_export_routes(r)", with_routes(collections.deque), 1,
         CONTENDERS),
    Case("floor", "floor", "l.append(r)", None, 1, (FLOOR,)),
    Case("empty", "empty loop", "pass", None, 1, (FLOOR,)),
]
CASE_BY_KEY = {case.key: case for case in CASES}
# The calls of the contenders, in table order (the floor and the empty loop are no call of theirs).
CALLS = [case for case in CASES if FLOOR not in case.contenders]

# What each call's name in the tables stands for, printed under them.
LEGEND = {
    "add": "o.add_gke_export_routes(r)",
    "get": "o.get_gke_export_routes()",
    "new": "RouteInfo()",
    "add_class_kw": "RouteInfo.add_gke_export_routes(self=o, route=r)",
    "add_kw": "o.add_gke_export_routes(route=r)",
    "fail": "o.add_gke_export_routes() (TypeError caught)",
    "add_list_subclass": "o.add_gke_export_routes(r), routes a list subclass",
    "add_deque": "o.add_gke_export_routes(r), routes a collections.deque",
}

LOOP_TEMPLATE = """\
def loop(n, o, r, RouteInfo, l):
    for _ in repeat(None, n):
{stmt}
"""


def make_loop(stmt):
    namespace = {"repeat": itertools.repeat}
    source = LOOP_TEMPLATE.format(stmt=textwrap.indent(stmt, " " * 8))
    exec(compile(source, "<bench loop>", "exec"), namespace)
    return namespace["loop"]


def make_loops(plan):
    """A loop of its own for each measurement: an interpreter that specialises its bytecode
    (3.11 on) then specialises each loop for one contender's class, not for the last one seen."""
    return {(case.key, name): make_loop(case.stmt) for case, name in plan}


class Route:
    """The route object the loops pass: an ordinary instance, as a caller's route would be."""
    __slots__ = ()


def loop_arguments(case, cls):
    """Fresh arguments for one measured loop: a new instance, so no routes list outlives it."""
    route = Route()
    if case.prepare is None:
        return (None, route, None, [])
    return (case.prepare(cls), route, cls, None)


def calls_per_loop(case, number):
    return max(1, int(number * case.factor))


def measurements(classes):
    """(case, contender) pairs in table order, for the contenders present."""
    return [(case, name) for case in CASES for name in case.contenders if name in classes]
