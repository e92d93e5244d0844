"""The instructions of every measured loop: one run of bench/run.py under valgrind's callgrind,
which calls each loop through a functools.partial object; collecting only inside the partial's
call and dumping after it makes each loop one output part holding exactly its cost. The parts'
`ob=` records give the instructions spent in the module's own file (and in the peer's)."""

import collections
import functools
import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile

from .cases import CASE_BY_KEY, calls_per_loop, loop_arguments, make_loops, measurements
from .contenders import RUN_SCRIPT, classes_by_case, contender_classes, peer_file

# The interpreter function through which the callgrind child runs every measured loop: with
# --toggle-collect and --dump-after on it, each call of it is one output part holding exactly
# that loop's cost.
CALLGRIND_WRAPPER = "partial_call"
# The interpreter's function behind sys.getswitchinterval, which the callgrind child calls
# through a partial object just before the loops.
SENTINEL_FUNCTION = "sys_getswitchinterval"


def through_partial_call(partial):
    """`partial` as a callable that runs it through partial_call. From 3.9 calling a partial
    object takes its vectorcall entry instead, which the toggle cannot follow (it reaches
    partial_call, if at all, nested inside); the `__call__` method-wrapper takes the type's call
    slot, partial_call, on every version."""
    return partial.__call__ if sys.version_info >= (3, 9) else partial


def callgrind_child(spec_path):
    """Runs inside callgrind: each measured loop through one call of functools.partial."""
    with open(spec_path) as handle:
        spec = json.load(handle)
    _, classes = contender_classes(spec["package_dir"], spec["peer_dir"])
    plan = [(CASE_BY_KEY[key], name) for key, name in spec["plan"]]
    number = spec["number"]
    loops = make_loops(plan)
    by_case = classes_by_case(classes, [case.key for case, _ in plan])
    gc.disable()
    # Everything is set up before the first measured call, so that nothing else runs a partial.
    # The sentinel's part, the first with sys.getswitchinterval in it, marks where the loops'
    # parts begin; the interpreter's start-up may have called partial objects of its own.
    sentinel = through_partial_call(functools.partial(sys.getswitchinterval))
    calls = []
    for case, name in plan:
        n = calls_per_loop(case, number)
        loop = loops[(case.key, name)]
        cls = by_case[(case.key, name)]
        loop(min(n, 100), *loop_arguments(case, cls))  # warm-up, not measured
        for count in (0, n):
            calls.append(through_partial_call(functools.partial(loop, count, *loop_arguments(case, cls))))
    sentinel()
    for i in range(len(calls)):
        call, calls[i] = calls[i], None
        call()
        del call  # this loop's instance and routes go before the next loop is measured


def parse_callgrind_part(path):
    """Exclusive instruction counts of one callgrind output part: {object file: Ir} and per
    {(object file, function): Ir}, and the part's total."""
    by_object = collections.Counter()
    by_function = collections.Counter()
    names = {"ob": {}, "fn": {}}
    current = {"ob": "", "fn": ""}
    after_calls = False
    total = None

    def resolve(kind, text):
        text = text.strip()
        if text.startswith("("):
            close = text.index(")")
            ident, rest = text[1:close], text[close + 1:].strip()
            if rest:
                names[kind][ident] = rest
            return names[kind].get(ident, rest)
        return text

    with open(path, errors="replace") as handle:
        for line in handle:
            if not line or line == "\n":
                continue
            first = line[0]
            if first.isdigit() or first in "+-*":
                if after_calls:  # the inclusive cost of a call, not the caller's own
                    after_calls = False
                    continue
                fields = line.split()
                if len(fields) > 1:
                    cost = int(fields[1])
                    by_object[current["ob"]] += cost
                    by_function[(current["ob"], current["fn"])] += cost
            elif line.startswith("ob="):
                current["ob"] = resolve("ob", line[3:])
            elif line.startswith("fn="):
                current["fn"] = resolve("fn", line[3:])
            elif line.startswith("cob="):
                resolve("ob", line[4:])
            elif line.startswith("cfn="):
                resolve("fn", line[4:])
            elif line.startswith("calls="):
                after_calls = True
            elif line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split(":", 1)[1].split()[0])
    if total is None:
        total = sum(by_object.values())
    return total, by_object, by_function


def start_callgrind(valgrind, work, script_args):
    """Starts `python script_args` under callgrind, collecting only inside the partial's call and
    writing one part <work>/cg.out.<n> per call of it."""
    command = [valgrind, "--tool=callgrind", "--collect-atstart=no",
               "--toggle-collect=" + CALLGRIND_WRAPPER, "--dump-after=" + CALLGRIND_WRAPPER,
               "--compress-strings=no", "--compress-pos=no", "--callgrind-out-file=" + os.path.join(work, "cg.out"),
               sys.executable] + script_args
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, PYTHONHASHSEED="0"), universal_newlines=True)


def finish_callgrind(proc, work, expected):
    """Waits for a run of start_callgrind; returns its `expected` parts after the sentinel's, as
    (number, file name) in order."""
    stdout, stderr = proc.communicate()
    with open(os.path.join(work, "valgrind.log"), "w") as handle:
        handle.write(stdout + stderr)
    if proc.returncode != 0:
        raise SystemExit("error: the callgrind run failed (exit %d):\n%s" % (proc.returncode, stderr[-3000:]))
    parts = sorted((int(name.rsplit(".", 1)[1]), name) for name in os.listdir(work)
                   if name.startswith("cg.out.") and name.rsplit(".", 1)[1].isdigit())
    sentinel = None
    for index, (_, name) in enumerate(parts):
        with open(os.path.join(work, name), errors="replace") as handle:
            if any(SENTINEL_FUNCTION in line for line in handle if line.startswith(("fn=", "cfn="))):
                sentinel = index
                break
    if sentinel is None:
        raise SystemExit("error: no callgrind part holds the sentinel %s; does %s have the symbols %s and %s?"
                         % (SENTINEL_FUNCTION, sys.executable, CALLGRIND_WRAPPER, SENTINEL_FUNCTION))
    parts = parts[sentinel + 1:]
    if len(parts) != expected:
        raise SystemExit("error: callgrind wrote %d parts after the sentinel, not %d (see %s)"
                         % (len(parts), expected, work))
    return parts


def callgrind_all(classes, module_file, peer_dir, package_dir, number, keep_dir, log):
    """Instructions per call, own instructions of the module and the peer, and the module's
    functions per measurement. Returns None after printing why when callgrind cannot run."""
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        log("callgrind: skipped: valgrind not found (install Debian's valgrind)")
        return None
    plan = measurements(classes)
    work = keep_dir or tempfile.mkdtemp(prefix="routeinfo-callgrind-")
    os.makedirs(work, exist_ok=True)
    for entry in os.listdir(work):
        if entry.startswith("cg.out"):
            os.remove(os.path.join(work, entry))
    spec_path = os.path.join(work, "plan.json")
    with open(spec_path, "w") as handle:
        json.dump({"package_dir": package_dir, "peer_dir": peer_dir, "number": number,
                   "plan": [(case.key, name) for case, name in plan]}, handle)
    log("callgrind: running %d loops of up to %d calls under valgrind" % (2 * len(plan), number))
    proc = start_callgrind(valgrind, work, [RUN_SCRIPT, "--callgrind-child", spec_path])
    parts = [name for _, name in finish_callgrind(proc, work, 2 * len(plan))]
    module_file = os.path.realpath(module_file)
    peer_path = os.path.realpath(peer_file(peer_dir)) if peer_dir else None

    def own(counter, target):
        return sum(cost for ob, cost in counter.items() if ob and os.path.realpath(ob) == target)

    results = {}
    index_lines = []
    for i, (case, name) in enumerate(plan):
        n = calls_per_loop(case, number)
        zero = parse_callgrind_part(os.path.join(work, parts[2 * i]))
        full = parse_callgrind_part(os.path.join(work, parts[2 * i + 1]))
        whole = (full[0] - zero[0]) / n
        module_own = (own(full[1], module_file) - own(zero[1], module_file)) / n
        peer_own = (own(full[1], peer_path) - own(zero[1], peer_path)) / n if peer_path else 0.0
        functions = collections.Counter(full[2])
        functions.subtract(zero[2])
        results[(case.key, name)] = {
            "ir": whole, "module_own": module_own, "peer_own": peer_own,
            # (object file, function): exclusive instructions per call
            "functions": {key: cost / n for key, cost in functions.items() if cost},
        }
        index_lines.append("%s (n=0) %s (n=%d): %s, %s" % (parts[2 * i], parts[2 * i + 1], n, case.name, name))
    with open(os.path.join(work, "index.txt"), "w") as handle:
        handle.write("\n".join(index_lines) + "\n")
    if keep_dir:
        log("callgrind: outputs kept in %s (index.txt names each part)" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return results
