// The interned-name table: every name the module uses, made and hashed once at execution.
#include "module.h"

namespace {
Names g_names;
}

struct NameRow {
    const char *text;
    PyObject *Names::*field;
    bool interned;
};

// The names besides the methods', which the method table gives.
static constexpr NameRow kNameRows[] = {
    {RI_CLASS_NAME, &Names::RouteInfo, true},
    {"append", &Names::append, true},
    {"cline_in_traceback", &Names::cline_in_traceback, true},
    {RI_MODULE_FULL_NAME, &Names::module_name, true},
    {RI_SOURCE_PATH, &Names::source_path, false},
    {"gke_export_routes", &Names::gke_export_routes, true},
    {"__module__", &Names::dunder_module, true},
    {"__qualname__", &Names::dunder_qualname, true},
    {"route", &Names::route, true},
    {"self", &Names::self, true},
    {"__test__", &Names::dunder_test, true},
    {"__firstlineno__", &Names::dunder_firstlineno, true},
    {"__static_attributes__", &Names::dunder_static_attributes, true},
    {RI_MODULE_FULL_NAME ".switch_reader", &Names::switch_reader, true},
};

// Makes one name into its field and hashes it: 0, or -1 with the error pending. A name made by an
// earlier execution (one that failed later) stays: objects of that execution may be reading it in
// other threads, and the name it would be replaced with is equal.
static int make_name(PyObject *&field, const char *text, bool interned) noexcept {
    if (field != nullptr)
        return 0;
    PyObject *name = interned ? PyUnicode_InternFromString(text) : PyUnicode_FromString(text);
    if (name == nullptr)
        return -1;
    if (PyObject_Hash(name) == -1) {
        Py_DECREF(name);
        return -1;
    }
    field = name;
    return 0;
}

static int fill_names(Names &names) noexcept {
    for (const NameRow &row : kNameRows) {
        if (make_name(names.*row.field, row.text, row.interned) < 0)
            return -1;
    }
    for (int method = 0; method < kMethodCount; method++) {
        const MethodRow &row = kMethodRows[method];
        if (make_name(names.method_name[method], row.name, true) < 0)
            return -1;
        if (make_name(names.method_qualname[method], row.qualname, true) < 0)
            return -1;
    }
    return 0;
}
