"""The benchmark's options, and the order in which it makes its tables."""

import argparse
import os
import sys

from . import callgrind, contenders, importing, tables, timing, versions
from .contenders import CONTENDERS, PURE_SOURCE

DESCRIPTION = """\
Per-call cost of tavro_gcp.res.RouteInfo, side by side with its rivals.

Contenders: the compiled module; the pure-Python class of tavro_gcp/res/RouteInfo.py, loaded
from its source under another module name; the same class with its methods bound by pybind11
(bench/peer, built here into a build folder); and the floor, `l.append(r)` on a plain list.

  python bench/run.py                   every table of this interpreter's module
  python bench/run.py --mode time       time only
  python bench/run.py --mode import     the import of the module alone against the .pyc's and
                                        against a minimal extension
  python bench/run.py --mode versions   instructions of the module and the pure class on every
                                        version the build has a launcher build/python3.X for
  python bench/run.py --quick           everything once with tiny N (what CI runs)
"""


def parse_args(argv):
    parser = argparse.ArgumentParser(description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mode", choices=("all", "time", "callgrind", "import", "versions"), default="all",
                        help="which tables to make (default all: time, callgrind and import; callgrind needs "
                             "valgrind; import: the import table alone, time and instructions; versions: one "
                             "callgrind table over the build's launchers)")
    parser.add_argument("--quick", action="store_true",
                        help="everything once with tiny N, for CI; the figures mean nothing and the verdicts "
                             "read n/a (quick)")
    parser.add_argument("--floor", action="store_true",
                        help="add each contender's ratio to the floor, l.append(r), to the call tables")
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
                             "function: the module's own, then the busiest of the interpreter's, then the "
                             "largest differences from the pure class's call")
    parser.add_argument("--check-targets", action="store_true",
                        help="exit with status 1 when a callgrind target is missed")
    parser.add_argument("--json", metavar="FILE",
                        help="with --mode callgrind: also write the module's and the pure class's figures "
                             "to FILE (what --mode versions reads from each version's run)")
    parser.add_argument("--launcher-dir", metavar="DIR", default=None,
                        help="with --mode versions: the folder of the launchers python3.X (default: "
                             "$ROUTEINFO_BUILD_DIR, else build/ of the project)")
    parser.add_argument("--versions", metavar="LIST",
                        help="with --mode versions: only these, e.g. 3.7,3.12 (default: every launcher)")
    parser.add_argument("--jobs", type=int, default=4,
                        help="with --mode versions: versions measured at once (default 4)")
    parser.add_argument("--callgrind-child", metavar="PLAN", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.quick:
        args.number, args.rounds, args.callgrind_number, args.import_rounds = 20, 1, 20, 1
    if args.number < 10 or args.callgrind_number < 10 or args.rounds < 1 or args.import_rounds < 1:
        parser.error("--number and --callgrind-number must be at least 10, --rounds and --import-rounds at "
                     "least 1")
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    if args.json and args.mode != "callgrind":
        parser.error("--json goes with --mode callgrind")
    if args.build_dir is None:
        args.build_dir = contenders.default_build_dir()
    if args.minimal_extension is None:
        args.minimal_extension = importing.default_minimal_extension()
    if args.launcher_dir is None:
        args.launcher_dir = versions.default_launcher_dir()
    return args


def log(text):
    print(text, flush=True)


def run_versions(args):
    reports, failures = versions.measure_versions(args, log)
    for report in reports:
        log("versions: %s: %s, module %s" % (report["version"], report["executable"], report["module_file"]))
    for version, reason in failures:
        log("versions: %s: failed: %s" % (version, reason))
    if not reports:
        log("versions: nothing measured (no launcher python3.X in %s%s)"
            % (args.launcher_dir, ", or valgrind not found" if not failures else ""))
        return 1
    if args.quick:
        log("quick mode: every loop once with tiny N; the figures mean nothing")
    met = tables.print_versions_table(reports, args.callgrind_number, args.quick)
    if failures or (args.check_targets and not met and not args.quick):
        return 1
    return 0


def main(argv):
    args = parse_args(argv)
    if args.callgrind_child:
        callgrind.callgrind_child(args.callgrind_child)
        return 0
    if args.mode == "versions":
        return run_versions(args)

    peer_dir = contenders.prepare_peer(args, log)
    module, classes = contenders.contender_classes(args.package_dir, peer_dir)
    package_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(module.__file__))))
    present = [name for name in CONTENDERS if name in classes]
    log("interpreter: %s (%s)" % (sys.executable, sys.version.split()[0]))
    log("module: %s" % module.__file__)
    log("pure Python: %s, loaded as routeinfo_pure" % PURE_SOURCE)
    if peer_dir:
        log("pybind11 peer: %s" % contenders.peer_file(peer_dir))
    if args.quick:
        log("quick mode: every loop once with tiny N; the figures mean nothing")

    status = 0
    if args.mode in ("all", "time"):
        values = timing.time_all(classes, args.number, args.rounds)
        tables.print_time_table(values, present, args.number, args.rounds, args.floor)
    if args.mode in ("all", "callgrind"):
        print()
        results = callgrind.callgrind_all(classes, module.__file__, peer_dir, package_dir, args.callgrind_number,
                                          args.keep_callgrind, log)
        if results is None:
            if args.json:
                status = 1
        else:
            tables.print_callgrind_table(results, present, args.callgrind_number, args.floor)
            met = tables.check_targets(results, args.quick, sys.version_info[:2])
            if args.breakdown:
                tables.print_breakdown(results, module.__file__)
            if args.json:
                versions.write_report(args.json, module, args.callgrind_number, args.quick, results)
            if args.check_targets and not met and not args.quick:
                status = 1
    if args.mode in ("all", "import"):
        print()
        results = importing.import_all(module.__file__, args.minimal_extension, args.import_rounds, log)
        met = tables.print_import_table(results, args.import_rounds, args.quick)
        if args.check_targets and not met and not args.quick:
            status = 1
    return status
