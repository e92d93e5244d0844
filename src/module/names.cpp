// The interned-name table: every name the module uses, made and hashed once at execution.
#include "module.h"

namespace {
Names g_names;
}

struct NameRow {
    const char *text;
    Py_ssize_t length;
    PyObject *Names::*field;
    bool interned;
};

template <size_t N>
static constexpr NameRow name_row(const char (&text)[N], PyObject *Names::*field, bool interned = true) {
    return {text, static_cast<Py_ssize_t>(N - 1), field, interned};
}

static constexpr NameRow kNameRows[] = {
    name_row("RouteInfo", &Names::RouteInfo),
    name_row("RouteInfo.__init__", &Names::qualname_init),
    name_row("RouteInfo.add_gke_export_routes", &Names::qualname_add),
    name_row("RouteInfo.get_gke_export_routes", &Names::qualname_get),
    name_row("add_gke_export_routes", &Names::add_gke_export_routes),
    name_row("append", &Names::append),
    name_row("cline_in_traceback", &Names::cline_in_traceback),
    name_row("tavro_gcp.res.RouteInfo", &Names::module_name),
    name_row(kSourcePath, &Names::source_path, false),
    name_row("get_gke_export_routes", &Names::get_gke_export_routes),
    name_row("gke_export_routes", &Names::gke_export_routes),
    name_row("__init__", &Names::init),
    name_row("__module__", &Names::dunder_module),
    name_row("__qualname__", &Names::dunder_qualname),
    name_row("route", &Names::route),
    name_row("self", &Names::self),
    name_row("__test__", &Names::dunder_test),
};

static int names_new(Names &names) noexcept {
    for (const NameRow &row : kNameRows) {
        PyObject *name =
            row.interned ? PyUnicode_InternFromString(row.text) : PyUnicode_FromStringAndSize(row.text, row.length);
        if (name == nullptr)
            return -1;
        Py_XSETREF(names.*row.field, name);
        if (PyObject_Hash(name) == -1)
            return -1;
    }
    return 0;
}
