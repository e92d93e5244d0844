"""The time of every measured loop, all contenders in one process, interleaved case by case and
round by round (the first contender rotates); the best of the rounds counts."""

import gc
import time

from .cases import CASES, calls_per_loop, loop_arguments, make_loops, measurements
from .contenders import classes_by_case


def time_all(classes, number, rounds):
    """Best ns per call of every measurement, {(case key, contender): ns}."""
    plan = measurements(classes)
    loops = make_loops(plan)
    by_case = classes_by_case(classes, [case.key for case in CASES])
    best = {}
    timer = time.perf_counter_ns
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        for case, name in plan:  # warm-up: caches, free lists, the first growth of each list
            loops[(case.key, name)](min(number, 1000), *loop_arguments(case, by_case[(case.key, name)]))
        for round_index in range(rounds):
            for case in CASES:
                names = [name for name in case.contenders if name in classes]
                shift = round_index % len(names)  # rotate who goes first
                for name in names[shift:] + names[:shift]:
                    loop = loops[(case.key, name)]
                    n = calls_per_loop(case, number)
                    cls = by_case[(case.key, name)]
                    arguments = loop_arguments(case, cls)
                    start = timer()
                    loop(0, *arguments)
                    empty = timer() - start
                    arguments = loop_arguments(case, cls)
                    start = timer()
                    loop(n, *arguments)
                    full = timer() - start
                    del arguments
                    key = (case.key, name)
                    old = best.get(key, (None, None, n))
                    best[key] = (full if old[0] is None else min(old[0], full),
                                 empty if old[1] is None else min(old[1], empty), n)
    finally:
        if gc_was_enabled:
            gc.enable()
    return {key: (full - empty) / n for key, (full, empty, n) in best.items()}
