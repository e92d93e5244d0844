"""The cost of importing the module, which every program that uses it pays at its start.

The import statement `import tavro_gcp.res.RouteInfo` in a fresh interpreter, with the package
already imported, from package trees that differ only in one file: the compiled module
(stripped, as a wheel installs it) beside RouteInfo.py; RouteInfo.py alone with its .pyc; and the
minimal extension of bench/minimal (stripped the same way, under the module's name) beside
RouteInfo.py. Each scenario states which extension files the child has loaded before the
measured statement, and the child checks it."""

import collections
import importlib.util
import os
import py_compile
import shutil
import subprocess
import sys
import tempfile

from .callgrind import finish_callgrind, parse_callgrind_part, start_callgrind
from .contenders import EXT_SUFFIX, MODULE, PROJECT_ROOT, PYTHON


MINIMAL = "minimal"
# What the module's import is compared with: the name in the table, and what it stands for.
IMPORT_TITLES = {PYTHON: ".pyc", MINIMAL: "minimal"}
IMPORT_LEGEND = {PYTHON: "the pure-Python class from its .pyc", MINIMAL: "the minimal extension"}
# Scenarios: the name in the table, whether another extension is imported first.
IMPORT_SCENARIOS = [("warm", True), ("first", False)]
IMPORT_SCENARIO_LEGEND = {
    "warm": "another extension imported first (the module's own cost)",
    "first": "the process's first extension",
}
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
sentinel = _functools.partial(sys.getswitchinterval){through}
measured = _functools.partial(__import__, "tavro_gcp.res.RouteInfo"){through}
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
            log("import: %s file %d bytes%s" % ("module" if name == MODULE else IMPORT_LEGEND[name],
                                               os.path.getsize(target),
                                               "" if strip else " (strip not found: unstripped)"))
        trees[name] = (tree, EXT_SUFFIX if extension else ".py")
    return trees


def import_child_code(template, trees, name, warm):
    tree, suffix = trees[name]
    check = IMPORT_CHECK.format(ext_suffix=EXT_SUFFIX, expected=[warm] if warm else [])
    # The partials run through partial_call, as the loops' do (callgrind.through_partial_call).
    through = ".__call__" if sys.version_info >= (3, 9) else ""
    return template.format(tree=tree, suffix=suffix, warm=("import " + warm) if warm else "", check=check,
                           through=through)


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


