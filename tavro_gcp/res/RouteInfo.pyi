# Type information for the compiled module tavro_gcp.res.RouteInfo.
from typing import Any, Dict, List

__test__: Dict[str, Any]

class RouteInfo:
    # Starts as a new empty list; holds the routes in the order they were added.
    gke_export_routes: List[Any]
    def __init__(self) -> None: ...
    # The list object itself, not a copy.
    def get_gke_export_routes(self) -> List[Any]: ...
    # A route is any object; it is appended as it is.
    def add_gke_export_routes(self, route: Any) -> None: ...
