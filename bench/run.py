#!/usr/bin/env python3.7
"""Per-call cost of tavro_gcp.res.RouteInfo, side by side with its rivals.

Contenders: the compiled module; the pure-Python class of tavro_gcp/res/RouteInfo.py, loaded
from its source under another module name; the same class with its methods bound by pybind11
(bench/peer, built here into a build folder); and the floor, `l.append(r)` on a plain list.

Every figure is a loop of N calls inside a function minus the same loop with no iterations, so
it is the cost of one loop iteration that makes the call (the empty loop's own cost per
iteration is printed with the tables).

- Time: all contenders in one process, interleaved case by case and round by round; the best
  of the rounds counts.
- Instructions (valgrind's callgrind): one run of this script under callgrind measures every
  loop; it also gives the instructions spent in the module's own file (and in the peer's).

  python bench/run.py                  every table
  python bench/run.py --mode time      time only
  python bench/run.py --mode import    the import of the module alone against the .pyc's and
                                       against a minimal extension
  python bench/run.py --quick          everything once with tiny N (what CI runs)
"""

import argparse
import collections
import functools
import gc
import importlib
import importlib.util
import itertools
import json
import os
import py_compile
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT_ROOT = os.path.dirname(HERE)


def _load_peer_build():
    """bench/peer/build.py, by its path (a plain `import build` could find another `build`)."""
    spec = importlib.util.spec_from_file_location("routeinfo_bench_peer_build",
                                                  os.path.join(HERE, "peer", "build.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


peer_build = _load_peer_build()

MODULE_NAME = "tavro_gcp.res.RouteInfo"
PURE_SOURCE = os.path.join(PROJECT_ROOT, "tavro_gcp", "res", "RouteInfo.py")
EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")

MODULE, PYTHON, PEER, FLOOR = "module", "python", "pybind11", "floor"
CONTENDERS = (MODULE, PYTHON, PEER)
CONTENDER_TITLES = {MODULE: "module", PYTHON: "pure Python", PEER: "pybind11"}

# The interpreter function through which the callgrind child runs every measured loop: with
# --toggle-collect and --dump-after on it, each call of it is one output part holding exactly
# that loop's cost.
CALLGRIND_WRAPPER = "partial_call"
# The interpreter's function behind sys.getswitchinterval, which the callgrind child calls
# through a partial object just before the loops.
SENTINEL_FUNCTION = "sys_getswitchinterval"

# Targets for the callgrind figures: (whole call ÷ pure Python, module's own instructions).
TARGETS = collections.OrderedDict([
    ("add", (0.68, 60)),
    ("get", (0.86, 40)),
    ("new", (0.91, 60)),
    # A keyword call into a type without a fast-call slot: the host builds a dictionary and the
    # module's tp_call turns it into an argument block and a names tuple, about 130 instructions
    # of the module's own that no binding can save.
    ("add_class_kw", (1.07, 250)),
])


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


# key, label, statement in the loop, the loop's setup (as `prepare(class)` -> o), number factor,
# contenders.
Case = collections.namedtuple("Case", "key label stmt prepare factor contenders")
CASES = [
    Case("add", "o.add_gke_export_routes(r)", "o.add_gke_export_routes(r)", fresh, 1, CONTENDERS),
    Case("get", "o.get_gke_export_routes()", "o.get_gke_export_routes()", fresh, 1, CONTENDERS),
    Case("new", "RouteInfo()", "RouteInfo()", fresh, 1, CONTENDERS),
    Case("add_class_kw", "RouteInfo.add_gke_export_routes(self=o, route=r)",
         "RouteInfo.add_gke_export_routes(self=o, route=r)", fresh, 1, CONTENDERS),
    Case("add_kw", "o.add_gke_export_routes(route=r)", "o.add_gke_export_routes(route=r)", fresh, 1,
         CONTENDERS),
    Case("fail", "o.add_gke_export_routes() (TypeError caught)",
         "try:\n    o.add_gke_export_routes()\nexcept TypeError:\n    pass", fresh, 0.1,
         CONTENDERS),
    Case("add_list_subclass", "o.add_gke_export_routes(r), routes a list subclass",
         "o.add_gke_export_routes(r)", with_routes(RouteList), 1, CONTENDERS),
    Case("add_deque", "o.add_gke_export_routes(r), routes a deque", "o.add_gke_export_routes(r)",
         with_routes(collections.deque), 1, CONTENDERS),
    Case("floor", "floor: l.append(r)", "l.append(r)", None, 1, (FLOOR,)),
    Case("empty", "empty loop", "pass", None, 1, (FLOOR,)),
]
CASE_BY_KEY = {case.key: case for case in CASES}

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


class Route:
    """The route object the loops pass: an ordinary instance, as a caller's route would be."""
    __slots__ = ()


def loop_arguments(case, cls):
    """Fresh arguments for one measured loop: a new instance, so no routes list outlives it."""
    route = Route()
    if case.prepare is None:
        return (None, route, None, [])
    return (case.prepare(cls), route, cls, None)


# ---------------------------------------------------------------------------
# Loading the contenders.

def require_37():
    # Another interpreter would import the pure-Python RouteInfo.py of the package.
    if sys.version_info[:2] != (3, 7):
        raise SystemExit("error: this is Python %d.%d (%s); the module is built for CPython 3.7: run "
                         "build/python3.7 bench/run.py (the build's interpreter) or cmake --build build "
                         "--target bench" % (sys.version_info[0], sys.version_info[1], sys.executable))


def load_module(package_dir):
    if package_dir:
        sys.path.insert(0, package_dir)
    else:
        # After anything PYTHONPATH names, as the demo does.
        sys.path.append(PROJECT_ROOT)
    module = importlib.import_module(MODULE_NAME)
    path = getattr(module, "__file__", "") or ""
    if not path.endswith(EXT_SUFFIX):
        raise SystemExit("error: %s was imported from %r, not from the compiled %s file; build the module "
                         "first, or name its package folder with --package-dir" % (MODULE_NAME, path, EXT_SUFFIX))
    return module


def load_pure():
    """The pure-Python class, from its source file under a module name of its own."""
    spec = importlib.util.spec_from_file_location("routeinfo_pure", PURE_SOURCE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def load_peer(peer_dir):
    sys.path.insert(0, peer_dir)
    try:
        return importlib.import_module(peer_build.MODULE_NAME)
    finally:
        sys.path.remove(peer_dir)


def contender_classes(package_dir, peer_dir):
    classes = collections.OrderedDict()
    module = load_module(package_dir)
    classes[MODULE] = module.RouteInfo
    classes[PYTHON] = load_pure().RouteInfo
    if peer_dir:
        classes[PEER] = load_peer(peer_dir).RouteInfo
    classes[FLOOR] = None
    return module, classes


def measurements(classes):
    """(case, contender) pairs in table order, for the contenders present."""
    return [(case, name) for case in CASES for name in case.contenders if name in classes]


def default_build_dir():
    build = os.environ.get("ROUTEINFO_BUILD_DIR")
    if build:
        return os.path.join(build, "bench")
    return os.path.join(tempfile.gettempdir(), "routeinfo-bench-%d" % os.getuid())


def prepare_peer(args, log):
    """The peer's folder, or None after printing why it is skipped."""
    if args.no_peer:
        log("pybind11 peer: skipped (--no-peer)")
        return None
    try:
        path = peer_build.build_peer(os.path.join(args.build_dir, "peer"), args.pybind11_include,
                                     args.cxx, log=log)
    except peer_build.PeerUnavailable as error:
        log("pybind11 peer: skipped: %s" % error)
        return None
    return os.path.dirname(path)


# ---------------------------------------------------------------------------
# Time.

def time_all(classes, number, rounds):
    """Best ns per call of every measurement, interleaving contenders case by case."""
    plan = measurements(classes)
    loops = {case.key: make_loop(case.stmt) for case, _ in plan}
    best = {}
    timer = time.perf_counter_ns
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        for case, name in plan:  # warm-up: caches, free lists, the first growth of each list
            loops[case.key](min(number, 1000), *loop_arguments(case, classes[name]))
        for round_index in range(rounds):
            for case in CASES:
                names = [name for name in case.contenders if name in classes]
                shift = round_index % len(names)  # rotate who goes first
                for name in names[shift:] + names[:shift]:
                    loop = loops[case.key]
                    n = max(1, int(number * case.factor))
                    cls = classes[name]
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


# ---------------------------------------------------------------------------
# Instructions.

def callgrind_child(spec_path):
    """Runs inside callgrind: each measured loop through one call of functools.partial."""
    with open(spec_path) as handle:
        spec = json.load(handle)
    _, classes = contender_classes(spec["package_dir"], spec["peer_dir"])
    plan = [(CASE_BY_KEY[key], name) for key, name in spec["plan"]]
    number = spec["number"]
    loops = {case.key: make_loop(case.stmt) for case, _ in plan}
    gc.disable()
    # Everything is set up before the first measured call, so that nothing else runs a partial.
    # The sentinel's part, the first with sys.getswitchinterval in it, marks where the loops'
    # parts begin; the interpreter's start-up may have called partial objects of its own.
    sentinel = functools.partial(sys.getswitchinterval)
    calls = []
    for case, name in plan:
        n = max(1, int(number * case.factor))
        loop = loops[case.key]
        loop(min(n, 100), *loop_arguments(case, classes[name]))  # warm-up, not measured
        calls.append(functools.partial(loop, 0, *loop_arguments(case, classes[name])))
        calls.append(functools.partial(loop, n, *loop_arguments(case, classes[name])))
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
    """Starts `python script_args` under callgrind, collecting only inside CALLGRIND_WRAPPER and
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
    proc = start_callgrind(valgrind, work, [os.path.abspath(__file__), "--callgrind-child", spec_path])
    parts = [name for _, name in finish_callgrind(proc, work, 2 * len(plan))]
    module_file = os.path.realpath(module_file)
    peer_file = None
    if peer_dir:
        peer_file = os.path.realpath(os.path.join(peer_dir, peer_build.MODULE_NAME + EXT_SUFFIX))

    def own(counter, target):
        return sum(cost for ob, cost in counter.items() if ob and os.path.realpath(ob) == target)

    results = {}
    index_lines = []
    for i, (case, name) in enumerate(plan):
        n = max(1, int(number * case.factor))
        zero = parse_callgrind_part(os.path.join(work, parts[2 * i]))
        full = parse_callgrind_part(os.path.join(work, parts[2 * i + 1]))
        whole = (full[0] - zero[0]) / n
        module_own = (own(full[1], module_file) - own(zero[1], module_file)) / n
        peer_own = (own(full[1], peer_file) - own(zero[1], peer_file)) / n if peer_file else 0.0
        functions = collections.Counter(full[2])
        functions.subtract(zero[2])
        results[(case.key, name)] = {
            "ir": whole, "module_own": module_own, "peer_own": peer_own,
            # (object file, function): exclusive instructions per call
            "functions": {key: cost / n for key, cost in functions.items() if cost},
        }
        index_lines.append("%s (n=0) %s (n=%d): %s, %s" % (parts[2 * i], parts[2 * i + 1], n,
                                                           case.label, name))
    with open(os.path.join(work, "index.txt"), "w") as handle:
        handle.write("\n".join(index_lines) + "\n")
    if keep_dir:
        log("callgrind: outputs kept in %s (index.txt names each part)" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return results


# ---------------------------------------------------------------------------
# Import.
#
# The import statement `import tavro_gcp.res.RouteInfo` in a fresh interpreter, with the package
# already imported, from package trees that differ only in one file: the compiled module
# (stripped, as a wheel installs it) beside RouteInfo.py; RouteInfo.py alone with its .pyc; and the
# minimal extension of bench/minimal (stripped the same way, under the module's name) beside
# RouteInfo.py. Each scenario states which extension files the child has loaded before the
# measured statement, and the child checks it.

MINIMAL = "minimal"
IMPORT_TITLES = {PYTHON: "pure Python (.pyc)", MINIMAL: "minimal extension"}
IMPORT_SCENARIOS = [
    ("another extension imported first", True),
    ("the process's first extension", False),
]
# (time, instructions) targets of the module's import ÷ the .pyc's, in the first scenario; the
# time target applies to the median of the paired ratios.
IMPORT_TARGETS = (1.40, 1.10)
# Standard-library modules, one of which warms the extension loader in the first scenario.
WARM_EXTENSIONS = ("math", "_struct", "select")

# Both children use only modules built into the interpreter (gc, sys, time, _functools) before the
# measured statement, and refuse to measure when any other extension file has been loaded: the
# first-extension scenario must be the process's first.
IMPORT_CHECK = """\
loaded = sorted(name for name, module in list(sys.modules.items())
                if (getattr(module, "__file__", None) or "").endswith({ext_suffix!r}))
assert loaded == {expected!r}, "extension files loaded before the measured import: %r" % (loaded,)
"""

IMPORT_CHILD = """\
import gc, sys, time
sys.path.insert(0, {tree!r})
import tavro_gcp.res
{warm}
{check}
gc.collect()
gc.disable()
start = time.perf_counter_ns()
import tavro_gcp.res.RouteInfo
end = time.perf_counter_ns()
assert tavro_gcp.res.RouteInfo.__file__.endswith({suffix!r}), tavro_gcp.res.RouteInfo.__file__
print(end - start)
"""

IMPORT_CALLGRIND_CHILD = """\
import _functools, gc, sys
sys.path.insert(0, {tree!r})
import tavro_gcp.res
{warm}
{check}
gc.collect()
gc.disable()
sentinel = _functools.partial(sys.getswitchinterval)
measured = _functools.partial(__import__, "tavro_gcp.res.RouteInfo")
sentinel()
measured()
assert sys.modules["tavro_gcp.res.RouteInfo"].__file__.endswith({suffix!r})
"""


def warm_extension():
    """A standard-library module that is an extension file, or None."""
    for name in WARM_EXTENSIONS:
        spec = importlib.util.find_spec(name)
        if spec is not None and (spec.origin or "").endswith(EXT_SUFFIX):
            return name
    return None


def default_minimal_extension():
    build = os.environ.get("ROUTEINFO_BUILD_DIR")
    return os.path.join(build, "bench", "minimal", "RouteInfo" + EXT_SUFFIX) if build else None


def import_trees(files, work, log):
    """{contender: (package tree, suffix of the imported file)} for the import measurements;
    `files` maps each contender to its extension file, or None for the .pyc alone."""
    trees = {}
    strip = shutil.which("strip")
    for name, extension in files.items():
        tree = os.path.join(work, name)
        for rel in ("__init__.py", os.path.join("res", "__init__.py"), os.path.join("res", "RouteInfo.py")):
            target = os.path.join(tree, "tavro_gcp", rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(PROJECT_ROOT, "tavro_gcp", rel), target)
            py_compile.compile(target, doraise=True)
        if extension:
            target = os.path.join(tree, "tavro_gcp", "res", "RouteInfo" + EXT_SUFFIX)
            if strip:
                subprocess.run([strip, "-o", target, extension], check=True)
            else:
                shutil.copyfile(extension, target)
            log("import: %s file %d bytes%s" % ("module" if name == MODULE else IMPORT_TITLES[name],
                                               os.path.getsize(target),
                                               "" if strip else " (strip not found: unstripped)"))
        trees[name] = (tree, EXT_SUFFIX if extension else ".py")
    return trees


def import_child_code(template, trees, name, warm):
    tree, suffix = trees[name]
    check = IMPORT_CHECK.format(ext_suffix=EXT_SUFFIX, expected=[warm] if warm else [])
    return template.format(tree=tree, suffix=suffix, warm=("import " + warm) if warm else "", check=check)


def import_all(module_file, minimal_file, rounds, log):
    """{(scenario, contender): {"ns": [time of each round], "ir": instructions or None}}."""
    warm = warm_extension()
    scenarios = [(label, warm if needs_warm else None) for label, needs_warm in IMPORT_SCENARIOS
                 if warm or not needs_warm]
    if not warm:
        log("import: no standard-library extension file to import first; one scenario only")
    files = collections.OrderedDict([(MODULE, module_file), (PYTHON, None)])
    if minimal_file and os.path.isfile(minimal_file):
        files[MINIMAL] = minimal_file
    else:
        log("import: minimal extension: skipped: %s not found (build the target routeinfo_bench_minimal, or "
            "name its file with --minimal-extension)" % (minimal_file or "no build folder given"))
    names = list(files)
    work = tempfile.mkdtemp(prefix="routeinfo-import-")
    try:
        trees = import_trees(files, work, log)
        results = {(label, name): {"ns": [], "ir": None} for label, _ in scenarios for name in names}
        # Each round runs every contender once per scenario, the first rotating, so that the ratios
        # of one round compare imports made side by side.
        for round_index in range(rounds):
            for label, warm_name in scenarios:
                shift = round_index % len(names)
                for name in names[shift:] + names[:shift]:
                    code = import_child_code(IMPORT_CHILD, trees, name, warm_name)
                    proc = subprocess.run([sys.executable, "-I", "-S", "-c", code], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
                    if proc.returncode != 0:
                        raise SystemExit("error: the import child (%s, %s) failed:\n%s"
                                         % (label, name, proc.stderr[-3000:]))
                    results[(label, name)]["ns"].append(int(proc.stdout))
        valgrind = shutil.which("valgrind")
        if valgrind is None:
            log("import: instructions skipped: valgrind not found")
            return results
        # The callgrind runs after the timings, all at once (their counts do not depend on the load).
        log("import: %d interpreters under callgrind" % len(results))
        running = []
        for index, key in enumerate(results):
            part_dir = os.path.join(work, "callgrind-%d" % index)
            os.mkdir(part_dir)
            code = import_child_code(IMPORT_CALLGRIND_CHILD, trees, key[1], dict(scenarios)[key[0]])
            running.append((key, part_dir, start_callgrind(valgrind, part_dir, ["-I", "-S", "-c", code])))
        for key, part_dir, proc in running:
            ((_, part),) = finish_callgrind(proc, part_dir, 1)
            results[key]["ir"] = parse_callgrind_part(os.path.join(part_dir, part))[0]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return results


def median_paired_ratio(module, other):
    """The median of module ÷ other over the rounds, each round's two imports made side by side."""
    ratios = sorted(a / b for a, b in zip(module["ns"], other["ns"]) if b > 0)
    if not ratios:
        return None
    middle = len(ratios) // 2
    return ratios[middle] if len(ratios) % 2 else (ratios[middle - 1] + ratios[middle]) / 2


def print_import_table(results, rounds):
    print()
    print("Import of the module alone against the pure-Python class from its .pyc and against the minimal "
          "extension (`import tavro_gcp.res.RouteInfo`, package already imported; a fresh interpreter per "
          "import, %d round%s; µs: the best round; time ratios: module's best ÷ the other's best, and the "
          "median over the rounds of module ÷ the other import of the same round):"
          % (rounds, "" if rounds == 1 else "s"))
    print()
    header = ["import of tavro_gcp.res.RouteInfo", "against", "module µs", "against µs", "time ÷, best",
              "time ÷, median pair", "module Ir", "against Ir", "Ir ÷"]
    rows = []
    labels = [label for label, _ in IMPORT_SCENARIOS if (label, MODULE) in results]
    verdicts = []
    for other in (PYTHON, MINIMAL):
        for label in labels:
            if (label, other) not in results:
                continue
            module, against = results[(label, MODULE)], results[(label, other)]
            median = median_paired_ratio(module, against)
            rows.append([label, IMPORT_TITLES[other], figure(min(module["ns"]) / 1000, 1),
                         figure(min(against["ns"]) / 1000, 1), ratio(min(module["ns"]), min(against["ns"])),
                         figure(median, 2),
                         figure(module["ir"], 0), figure(against["ir"], 0), ratio(module["ir"], against["ir"])])
            if other == PYTHON and label == labels[0]:
                verdicts.append(("time (median pair)", median, IMPORT_TARGETS[0]))
                if module["ir"] is not None:
                    verdicts.append(("instructions", module["ir"] / against["ir"], IMPORT_TARGETS[1]))
    print(table(header, rows))
    print()
    print("Import targets (%s, against the .pyc): %s" % (labels[0], "; ".join(
        "%s %.2f (at most %.2f): %s" % (what, value, target, "met" if value <= target else "MISSED")
        for what, value, target in verdicts)))
    return all(value <= target for what, value, target in verdicts if what == "instructions")


# ---------------------------------------------------------------------------
# Tables.

def ratio(a, b):
    if a is None or b is None or b <= 0:
        return ""
    return "%.2f" % (a / b)


def figure(value, digits):
    return "" if value is None else "%.*f" % (digits, value)


def is_number(cell):
    try:
        float(cell)
    except ValueError:
        return cell == ""
    return True


def table(header, rows):
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    lines = ["| " + " | ".join(str(cell).ljust(widths[i]) for i, cell in enumerate(header)) + " |",
             "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    for row in rows:
        # Figures right-aligned, words left-aligned.
        lines.append("| " + " | ".join(str(cell).rjust(widths[i]) if i and is_number(cell)
                                       else str(cell).ljust(widths[i]) for i, cell in enumerate(row)) + " |")
    return "\n".join(lines)


def contender_rows(values, digits, present):
    """Rows of the contenders' cases: each contender's figure, then the ratios."""
    floor = values.get(("floor", FLOOR))
    rows = []
    for case in CASES:
        if FLOOR in case.contenders:
            continue
        figures = {name: values.get((case.key, name)) for name in CONTENDERS}
        row = [case.label] + [figure(figures[name], digits) for name in present]
        row += [ratio(figures[MODULE], figures[PYTHON])]
        if PEER in present:
            row += [ratio(figures[PEER], figures[PYTHON])]
        row += [ratio(figures[name], floor) for name in present]
        rows.append(row)
    return rows


def contender_header(unit, present):
    header = ["call"] + ["%s %s" % (CONTENDER_TITLES[name], unit) for name in present]
    header += ["module ÷ Python"]
    if PEER in present:
        header += ["pybind11 ÷ Python"]
    header += ["%s ÷ floor" % ("Python" if name == PYTHON else CONTENDER_TITLES[name]) for name in present]
    return header


def print_time_table(values, present, number, rounds):
    print()
    print("Time, ns per call (best of %d rounds, N = %d per loop; the failing call N/10):" % (rounds, number))
    print()
    print(table(contender_header("ns", present), contender_rows(values, 1, present)))
    print()
    print("floor `l.append(r)`: %.1f ns per call; empty loop: %.1f ns per iteration"
          % (values[("floor", FLOOR)], values[("empty", FLOOR)]))


def print_callgrind_table(results, present, number):
    ir = {key: value["ir"] for key, value in results.items()}
    print()
    print("Instructions per call (callgrind, N = %d per loop; the failing call N/10):" % number)
    print()
    header = contender_header("Ir", present) + ["module's own Ir"]
    if PEER in present:
        header += ["pybind11's own Ir"]
    rows = contender_rows(ir, 0, present)
    cases = [case for case in CASES if FLOOR not in case.contenders]
    for row, case in zip(rows, cases):
        row.append(figure(results.get((case.key, MODULE), {}).get("module_own"), 1))
        if PEER in present:
            row.append(figure(results.get((case.key, PEER), {}).get("peer_own"), 1))
    print(table(header, rows))
    print()
    print("floor `l.append(r)`: %.0f Ir per call; empty loop: %.0f Ir per iteration"
          % (ir[("floor", FLOOR)], ir[("empty", FLOOR)]))


def check_targets(results):
    """Prints the targets table; returns whether all are met."""
    rows = []
    all_met = True
    for key, (max_ratio, max_own) in TARGETS.items():
        whole = results[(key, MODULE)]["ir"] / results[(key, PYTHON)]["ir"]
        own = results[(key, MODULE)]["module_own"]
        met = whole <= max_ratio and own <= max_own
        all_met = all_met and met
        rows.append([CASE_BY_KEY[key].label, "%.2f" % whole, "%.2f" % max_ratio, "%.1f" % own, "%d" % max_own,
                     "met" if met else "MISSED"])
    print()
    print("Targets (callgrind):")
    print()
    print(table(["call", "module ÷ Python", "at most", "module's own Ir", "at most", ""], rows))
    return all_met


def print_breakdown(results, module_file, top=12):
    """Where the instructions of each of the module's calls go: its own functions, then the
    interpreter's (and the C library's) busiest ones."""
    module_file = os.path.realpath(module_file)
    print()
    print("Where the module's calls spend their instructions (exclusive Ir per call, by function):")
    for case in CASES:
        entry = results.get((case.key, MODULE))
        if not entry:
            continue
        own, elsewhere = [], []
        for (ob, fn), cost in entry["functions"].items():
            if ob and os.path.realpath(ob) == module_file:
                own.append((cost, fn))
            else:
                elsewhere.append((cost, fn, os.path.basename(ob) if ob else "?"))
        print()
        print("%s: %.0f in all, %.1f in the module" % (case.label, entry["ir"], entry["module_own"]))
        for cost, fn in sorted(own, reverse=True):
            if abs(cost) >= 0.05:
                print("  %8.1f  %s" % (cost, fn))
        rest = sorted(elsewhere, reverse=True)
        for cost, fn, ob in rest[:top]:
            print("  %8.1f  %s [%s]" % (cost, fn, ob))
        if len(rest) > top:
            print("  %8.1f  (%d other functions)" % (sum(item[0] for item in rest[top:]), len(rest) - top))


# ---------------------------------------------------------------------------

def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", choices=("all", "time", "callgrind", "import"), default="all",
                        help="which tables to make (default: all; callgrind needs valgrind; import: the "
                             "import table alone, time and instructions)")
    parser.add_argument("--quick", action="store_true",
                        help="everything once with tiny N, for CI; the figures mean nothing")
    parser.add_argument("--number", type=int, default=200000, help="calls per timed loop (default 200000)")
    parser.add_argument("--rounds", type=int, default=9, help="timed rounds; the best counts (default 9)")
    parser.add_argument("--import-rounds", type=int, default=25,
                        help="rounds of the import time, each a fresh interpreter per contender and scenario "
                             "(default 25)")
    parser.add_argument("--callgrind-number", type=int, default=20000,
                        help="calls per loop under callgrind (default 20000)")
    parser.add_argument("--package-dir",
                        help="folder holding the built tavro_gcp package (default: PYTHONPATH, then the "
                             "project root)")
    parser.add_argument("--build-dir", default=None,
                        help="folder for the pybind11 peer's build (default: $ROUTEINFO_BUILD_DIR/bench, or a "
                             "folder in the system's temporary folder)")
    parser.add_argument("--minimal-extension", metavar="FILE", default=None,
                        help="the minimal extension of the import table (default: "
                             "$ROUTEINFO_BUILD_DIR/bench/minimal/RouteInfo<EXT_SUFFIX>, which every build makes)")
    parser.add_argument("--no-peer", action="store_true", help="leave the pybind11 peer out")
    parser.add_argument("--pybind11-include", help="folder holding pybind11/pybind11.h")
    parser.add_argument("--cxx", help="C++ compiler for the peer (default: $CXX, else g++)")
    parser.add_argument("--keep-callgrind", metavar="DIR",
                        help="keep the callgrind outputs in DIR, for callgrind_annotate")
    parser.add_argument("--breakdown", action="store_true",
                        help="also print, for each of the module's calls, its instructions per call by "
                             "function: the module's own, then the busiest of the interpreter's")
    parser.add_argument("--check-targets", action="store_true",
                        help="exit with status 1 when a callgrind target is missed")
    parser.add_argument("--callgrind-child", metavar="PLAN", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.quick:
        args.number, args.rounds, args.callgrind_number, args.import_rounds = 20, 1, 20, 1
    if args.number < 10 or args.callgrind_number < 10 or args.rounds < 1 or args.import_rounds < 1:
        parser.error("--number and --callgrind-number must be at least 10, --rounds and --import-rounds at "
                     "least 1")
    if args.build_dir is None:
        args.build_dir = default_build_dir()
    if args.minimal_extension is None:
        args.minimal_extension = default_minimal_extension()
    return args


def main(argv):
    args = parse_args(argv)
    require_37()
    if args.callgrind_child:
        callgrind_child(args.callgrind_child)
        return 0

    def log(text):
        print(text, flush=True)

    peer_dir = prepare_peer(args, log)
    module, classes = contender_classes(args.package_dir, peer_dir)
    package_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(module.__file__))))
    present = [name for name in CONTENDERS if name in classes]
    log("interpreter: %s (%s)" % (sys.executable, sys.version.split()[0]))
    log("module: %s" % module.__file__)
    log("pure Python: %s, loaded as routeinfo_pure" % PURE_SOURCE)
    if peer_dir:
        log("pybind11 peer: %s" % os.path.join(peer_dir, peer_build.MODULE_NAME + EXT_SUFFIX))
    if args.quick:
        log("quick mode: every loop once with tiny N; the figures mean nothing")

    status = 0
    if args.mode in ("all", "time"):
        values = time_all(classes, args.number, args.rounds)
        print_time_table(values, present, args.number, args.rounds)
    if args.mode in ("all", "callgrind"):
        print()
        results = callgrind_all(classes, module.__file__, peer_dir, package_dir, args.callgrind_number,
                                args.keep_callgrind, log)
        if results is not None:
            print_callgrind_table(results, present, args.callgrind_number)
            met = check_targets(results)
            if args.breakdown:
                print_breakdown(results, module.__file__)
            if args.check_targets and not met and not args.quick:
                status = 1
    if args.mode in ("all", "import"):
        print()
        results = import_all(module.__file__, args.minimal_extension, args.import_rounds, log)
        met = print_import_table(results, args.import_rounds)
        if args.check_targets and not met and not args.quick:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
