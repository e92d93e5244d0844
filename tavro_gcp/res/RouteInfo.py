class RouteInfo:

    def __init__(self):
        self.gke_export_routes = []

    def get_gke_export_routes(self):
        return self.gke_export_routes

    def add_gke_export_routes(self, route):
        self.gke_export_routes.append(route)
