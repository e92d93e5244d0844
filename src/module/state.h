// The module state: the one process-wide record that execution fills and every other file reads.
#pragma once

#include "../host/ref.h"

// The interned-name table's objects, in the order they are made.
struct Names {
    PyObject *RouteInfo;
    PyObject *qualname_init;
    PyObject *qualname_add;
    PyObject *qualname_get;
    PyObject *add_gke_export_routes;
    PyObject *append;
    PyObject *cline_in_traceback;
    PyObject *module_name;
    PyObject *source_path;  // not interned
    PyObject *get_gke_export_routes;
    PyObject *gke_export_routes;
    PyObject *init;
    PyObject *dunder_module;
    PyObject *dunder_qualname;
    PyObject *route;
    PyObject *self;
    PyObject *dunder_test;
};

// Each non-null field holds one reference of its own, kept for the life of the process.
struct ModuleState {
    PyObject *module;  // the executed module; emptied again only by a failed execution
    PyObject *dict;
    PyObject *builtins;
    PyObject *runtime;  // the runtime-support module
    PyObject *empty_tuple;
    PyObject *empty_bytes;
    PyTypeObject *function_type;
    Names names;
    PyObject *self_tuple;
    PyObject *self_route_tuple;
    PyObject *code[3];  // in method-table order
};

static ModuleState g_state;

static constexpr const char kModuleFullName[] = "tavro_gcp.res.RouteInfo";
static constexpr const char kSourcePath[] = "tavro_gcp/res/RouteInfo.py";
static constexpr const char kBuildSourcePath[] = "build/tavro_gcp/res/RouteInfo.cpp";
static constexpr const char kRuntimeModuleName[] = "_tavro_runtime";

// The hash that the interned-name table stored in a name when it was made.
static inline Py_hash_t stored_hash(PyObject *name) noexcept {
    return reinterpret_cast<PyASCIIObject *>(name)->hash;
}
