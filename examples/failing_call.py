"""The traceback entry of a failing method, printed as is and with the build line.

Run it from the project root with the build's interpreter: build/python3.7 examples/failing_call.py
(the source line shows because tavro_gcp/res/RouteInfo.py resolves from the working folder).
"""

import os
import sys
import traceback

# Run by hand from a checkout: find the package in the project root, after
# anything PYTHONPATH names.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from tavro_gcp.res.RouteInfo import RouteInfo  # noqa: E402


def fail():
    routes = RouteInfo()
    try:
        routes.add_gke_export_routes()
    except TypeError:
        traceback.print_exc(file=sys.stdout)


fail()
# The build-line switch of the runtime-support module, made by the import above.
sys.modules["_tavro_runtime"].cline_in_traceback = True
print()
fail()
