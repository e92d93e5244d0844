"""A short tour of tavro_gcp.res.RouteInfo, the compiled module.

Run it with the build's interpreter, e.g. `cmake --build build --target demo`.
"""

import os
import sys
import sysconfig
import types

# Run by hand from a checkout: find the package in the project root, after
# anything PYTHONPATH names.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from tavro_gcp.res import RouteInfo as route_info_module  # noqa: E402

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
