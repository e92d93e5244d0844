// The pybind11 contender of the benchmark: the same RouteInfo class, an ordinary class made by
// calling `type` with a namespace of three native methods, but with the methods bound by pybind11.
//
// Each method is a pybind11 function whose parameters are named with py::arg, so that `self` and
// `route` may come by keyword, wrapped as an instance method (as pybind11 does for the methods of
// its own classes) so that reading it through an instance binds the instance.
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

// Interned once at import, so that no call makes a name.
PyObject *g_routes_name = nullptr;
PyObject *g_append_name = nullptr;

void route_info_init(py::handle self) { self.attr(py::handle(g_routes_name)) = py::list(); }

py::object route_info_get(py::handle self) { return self.attr(py::handle(g_routes_name)); }

void route_info_add(py::handle self, py::handle route) {
    py::object target = self.attr(py::handle(g_routes_name));
    if (PyList_CheckExact(target.ptr())) {
        if (PyList_Append(target.ptr(), route.ptr()) < 0)
            throw py::error_already_set();
        return;
    }
    target.attr(py::handle(g_append_name))(route);
}

py::object as_method(const py::cpp_function &func) {
    PyObject *method = PyInstanceMethod_New(func.ptr());
    if (method == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(method);
}

}  // namespace

PYBIND11_MODULE(routeinfo_peer, m) {
    g_routes_name = PyUnicode_InternFromString("gke_export_routes");
    g_append_name = PyUnicode_InternFromString("append");
    if (g_routes_name == nullptr || g_append_name == nullptr)
        throw py::error_already_set();

    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "RouteInfo";
    // pybind11 treats a function named "__init__" as a constructor of one of its own classes and
    // refuses any other `self`; under another name it is a plain function.
    ns["__init__"] = as_method(py::cpp_function(route_info_init, py::name("init"), py::arg("self")));
    ns["get_gke_export_routes"] =
        as_method(py::cpp_function(route_info_get, py::name("get_gke_export_routes"), py::arg("self")));
    ns["add_gke_export_routes"] = as_method(
        py::cpp_function(route_info_add, py::name("add_gke_export_routes"), py::arg("self"), py::arg("route")));
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
    m.attr("RouteInfo") = type("RouteInfo", py::tuple(), ns);
}
