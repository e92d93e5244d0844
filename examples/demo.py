"""A short tour of tavro_gcp.res.RouteInfo, the compiled module.

Run it with the build's interpreter, e.g. `cmake --build build --target demo`. Under an
interpreter that cannot load the compiled module (another version, no build yet), it says why and
exits with status 1.
"""

import os
import sys
import sysconfig
import types

# Run by hand from a checkout: find the package in the project root, after
# anything PYTHONPATH names.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import glob  # noqa: E402
import importlib.machinery  # noqa: E402


def compiled_module():
    """tavro_gcp.res.RouteInfo if the compiled module is what imports, else exits with status 1
    and says why: the pure-Python class in its place shows nothing of the module."""
    try:
        from tavro_gcp.res import RouteInfo as module
    except ImportError as exc:
        sys.exit("demo.py: the compiled module does not load under %s: %s" % (sys.executable, exc))
    if isinstance(getattr(module.__spec__, "loader", None), importlib.machinery.ExtensionFileLoader):
        return module
    if os.environ.get("TAVRO_GCP_NO_EXTENSIONS", "") not in ("", "0"):
        sys.exit("demo.py: %s imports the pure-Python class from %s: TAVRO_GCP_NO_EXTENSIONS is set, which "
                 "asks for it (docs/tools.md); unset it to run the demo of the compiled module"
                 % (module.__name__, module.__file__))
    folder = os.path.dirname(module.__file__)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    others = sorted(os.path.basename(path) for path in glob.glob(os.path.join(folder, "RouteInfo.*.so")))
    if others:
        why = "%s holds %s, built for another interpreter" % (folder, ", ".join(others))
    else:
        why = "%s holds no compiled module (no build placed one there)" % folder
    sys.exit("demo.py: %s imports the pure-Python class from %s: this interpreter (%s, Python %s) "
             "loads RouteInfo%s, and %s.\nBuild the module and run the demo with the build's "
             "interpreter (cmake -S . -B build && cmake --build build --target demo), or with the "
             "build's launcher of this version (build/python%s examples/demo.py)"
             % (module.__name__, module.__file__, sys.executable, sysconfig.get_python_version(),
                suffix, why, sysconfig.get_python_version()))


route_info_module = compiled_module()
RouteInfo = route_info_module.RouteInfo

info = RouteInfo()
info.add_gke_export_routes({"dest_range": "10.0.0.0/24", "next_hop": "gke-node-pool-a"})
info.add_gke_export_routes({"dest_range": "10.0.1.0/24", "next_hop": "gke-node-pool-b"})
info.add_gke_export_routes(route={"dest_range": "10.8.0.0/14", "next_hop": "gke-pods"})

routes = info.get_gke_export_routes()
print("routes:")
for route in routes:
    print("  %(dest_range)-14s -> %(next_hop)s" % route)
print("the same list as the attribute:", routes is info.gke_export_routes)

print("class RouteInfo from:", route_info_module.__file__)
print("compiled extension:",
      route_info_module.__file__.endswith(sysconfig.get_config_var("EXT_SUFFIX")))
print("add_gke_export_routes is a Python function:",
      isinstance(RouteInfo.__dict__["add_gke_export_routes"], types.FunctionType))
