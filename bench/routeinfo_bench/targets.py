"""What the figures should reach, and the verdicts printed beside them.

Instruction counts are compared with the pure-Python class on the same interpreter. A quick run
(tiny N) measures nothing worth a verdict: its verdicts read "n/a (quick)"."""

import collections

# The build's 3.7 module: (whole call ÷ pure Python, module's own instructions) for the calls
# that have targets.
TARGETS = collections.OrderedDict([
    ("add", (0.68, 60)),
    ("get", (0.86, 40)),
    ("new", (0.91, 60)),
    # A keyword call into a type without a fast-call slot: the host builds a dictionary and the
    # module's tp_call turns it into an argument block and a names tuple, about 130 instructions
    # of the module's own that no binding can save.
    ("add_class_kw", (1.07, 250)),
])

# (time, instructions) targets of the module's import ÷ the .pyc's, another extension imported
# first; the time target applies to the median of the paired ratios.
IMPORT_TARGETS = (1.40, 1.10)

# From 3.8 the calls arrive through vectorcall, and none of the plain calls may cost more than the
# pure class's. The failing call has no target: it makes a traceback entry that the pure class's does
# not. The appends to a list subclass or a deque have targets from 3.11, where the module calls the
# C method that it keeps per type, as the host's specialised code does for the pure class; up to
# 3.10 they are the host's generic lookup and call, and have none.
VERSION_CALLS = ("add", "get", "new", "add_class_kw", "add_kw")
# The exceptions, where the interpreter's specialised paths serve the pure class better than any
# extension type can be served, and the calls that have a target from some version on:
# (call, first version): most module ÷ pure Python.
VERSION_EXCEPTIONS = {
    ("get", (3, 11)): 1.15,
    ("new", (3, 13)): 1.25,
    ("add_list_subclass", (3, 11)): 0.95,
    ("add_list_subclass", (3, 13)): 1.05,
    ("add_deque", (3, 11)): 0.95,
}
VERSION_LIMIT = 1.0
# The free-threaded 3.13t, whose interpreter does not specialise the pure class's code: the module
# stays well ahead there, and pays for its locks (the list's, the thread's own nesting count).
FREE_THREADED_TARGETS = {"add": 0.65, "get": 0.80, "new": 0.80, "add_class_kw": 1.0, "add_kw": 1.0}

QUICK = "n/a (quick)"


def version_target(version, key, free_threaded=False):
    """The most module ÷ pure Python of call `key` on CPython `version` (a (major, minor) pair),
    or None where there is none: on 3.7, the calls that have no target above; from 3.8, those neither
    in VERSION_CALLS nor in VERSION_EXCEPTIONS for that version; on a free-threaded build, those not
    in FREE_THREADED_TARGETS."""
    if free_threaded:
        return FREE_THREADED_TARGETS.get(key)
    if tuple(version) <= (3, 7):
        return TARGETS[key][0] if key in TARGETS else None
    limit = VERSION_LIMIT if key in VERSION_CALLS else None
    for (call, since), most in sorted(VERSION_EXCEPTIONS.items()):
        if call == key and tuple(version) >= since:
            limit = most
    return limit


def verdict(met, quick):
    if quick:
        return QUICK
    return "met" if met else "MISSED"
