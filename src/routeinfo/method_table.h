// The method table: one row per method of RouteInfo, and the method records built from it.
#pragma once

#include "../errors/traceback.h"
#include "../module/state.h"

enum MethodIndex : int { kInit = 0, kGet = 1, kAdd = 2, kMethodCount = 3 };

struct MethodRow {
    const char *name;  // also the name in every argument message
    PyObject *Names::*name_object;
    PyObject *Names::*qualname_object;
    const char *full_name;  // the function name of every error location of the method
    int param_count;
    int definition_line;
    int body_line;
};

static constexpr MethodRow kMethodRows[kMethodCount] = {
    {"__init__", &Names::init, &Names::qualname_init, "tavro_gcp.res.RouteInfo.RouteInfo.__init__", 1, 3, 4},
    {"get_gke_export_routes", &Names::get_gke_export_routes, &Names::qualname_get,
     "tavro_gcp.res.RouteInfo.RouteInfo.get_gke_export_routes", 1, 6, 7},
    {"add_gke_export_routes", &Names::add_gke_export_routes, &Names::qualname_add,
     "tavro_gcp.res.RouteInfo.RouteInfo.add_gke_export_routes", 2, 9, 10},
};

// The entry routines: argument binding, then the body.
static PyObject *init_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
static PyObject *get_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
static PyObject *add_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

#define RI_FASTCALL_RECORD(name, routine)                                                                     \
    { name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(routine)), METH_FASTCALL | METH_KEYWORDS, \
      nullptr }

static PyMethodDef g_method_records[kMethodCount] = {
    RI_FASTCALL_RECORD("__init__", init_entry),
    RI_FASTCALL_RECORD("get_gke_export_routes", get_entry),
    RI_FASTCALL_RECORD("add_gke_export_routes", add_entry),
};

#undef RI_FASTCALL_RECORD

// Records a failure of a method at the given lines; the caller returns the null result.
RI_COLD static PyObject *method_failure(MethodIndex method, int build_line, int source_line) noexcept {
    add_traceback_entry(kMethodRows[method].full_name, build_line, source_line, kSourcePath);
    return nullptr;
}
