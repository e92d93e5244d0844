"""The contenders of the benchmark, loaded into this process: the compiled module, the
pure-Python class of tavro_gcp/res/RouteInfo.py under a module name of its own, and the class
whose methods pybind11 binds (bench/peer, compiled into a build folder)."""

import collections
import importlib
import importlib.util
import os
import sys
import sysconfig
import tempfile

BENCH_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROJECT_ROOT = os.path.dirname(BENCH_DIR)
RUN_SCRIPT = os.path.join(BENCH_DIR, "run.py")

MODULE_NAME = "tavro_gcp.res.RouteInfo"
PURE_SOURCE = os.path.join(PROJECT_ROOT, "tavro_gcp", "res", "RouteInfo.py")
EXT_SUFFIX = sysconfig.get_config_var("EXT_SUFFIX")

MODULE, PYTHON, PEER, FLOOR = "module", "python", "pybind11", "floor"
CONTENDERS = (MODULE, PYTHON, PEER)
CONTENDER_TITLES = {MODULE: "module", PYTHON: "pure Python", PEER: "pybind11"}


def _load_peer_build():
    """bench/peer/build.py, by its path (a plain `import build` could find another `build`)."""
    spec = importlib.util.spec_from_file_location("routeinfo_bench_peer_build",
                                                  os.path.join(BENCH_DIR, "peer", "build.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


peer_build = _load_peer_build()


def load_module(package_dir):
    if package_dir:
        sys.path.insert(0, package_dir)
    else:
        # After anything PYTHONPATH names, as the demo does.
        sys.path.append(PROJECT_ROOT)
    module = importlib.import_module(MODULE_NAME)
    path = getattr(module, "__file__", "") or ""
    # Another interpreter than the module's finds the pure-Python RouteInfo.py of the package.
    if not path.endswith(EXT_SUFFIX) and os.environ.get("TAVRO_GCP_NO_EXTENSIONS", "") not in ("", "0"):
        raise SystemExit("error: %s was imported from %r: TAVRO_GCP_NO_EXTENSIONS is set, which gives the Python "
                         "class; unset it to measure the compiled module" % (MODULE_NAME, path))
    if not path.endswith(EXT_SUFFIX):
        raise SystemExit("error: %s was imported from %r, not from a compiled %s file for this Python %d.%d "
                         "(%s); build the module first, run the launcher the build writes for this version "
                         "(build/python%d.%d), or name its package folder with --package-dir"
                         % (MODULE_NAME, path, EXT_SUFFIX, sys.version_info[0], sys.version_info[1],
                            sys.executable, sys.version_info[0], sys.version_info[1]))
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


def classes_by_case(classes, case_keys):
    """The class that each case's loops use, {(case key, contender): class}: the pure class loaded
    anew for every case, so that its methods' byte code is that case's alone (from 3.11 the host
    specialises it for the targets it meets: one class shared by the cases would carry what the
    last case's target taught it into the next case, and flatter or burden the pure class there);
    the compiled module and the peer, whose methods are no byte code, keep their one class."""
    by_case = {}
    for key in case_keys:
        for name, cls in classes.items():
            if name == PYTHON:
                cls = load_pure().RouteInfo
            by_case[(key, name)] = cls
    return by_case


def peer_file(peer_dir):
    return os.path.join(peer_dir, peer_build.MODULE_NAME + EXT_SUFFIX)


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
