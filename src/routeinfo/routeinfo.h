// The routeinfo room: the class's three methods as function objects of the module's own type,
// their argument binding and their bodies; and the interned names, which module execution makes.
// It records its failures through add_traceback_entry (errors).
#pragma once

#include "../errors/errors.h"

// ---------------------------------------------------------------------------
// What other rooms may use.

// The interned names: every name the module uses, made and hashed once by execution, which owns
// the table that makes them. Each non-null field holds one reference of its own.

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

// C++ cannot declare a static variable without defining it; a variable of the unnamed namespace
// has the same internal linkage and can be declared here and defined in one file.
namespace {
extern Names g_names;  // defined in module/names.cpp
}

// The method table: one row per method of RouteInfo.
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

// The function type, made ready: borrowed, or null with the error pending.
static PyTypeObject *function_type_ready() noexcept;

// A new function object of the method, in the module's name and with the given globals and code
// object; null with the error pending.
static PyObject *method_function_new(MethodIndex method, PyObject *globals, PyObject *code) noexcept;

// ---------------------------------------------------------------------------
// Within the room.

// The module's own function type: one object per method-table row, callable through tp_call and
// through the fast entry (function_type.cpp).
struct FunctionObject {
    PyObject_HEAD
    PyMethodDef *record;
    PyObject *name;  // interned on the first read of __name__
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;
    PyObject *globals;
    PyObject *code;
    PyObject *dict;         // made when first needed
    PyObject *annotations;  // made on the first read
    PyObject *weakrefs;
};

namespace {
extern PyTypeObject g_function_type;  // defined in function_type.cpp
}

static PyObject *function_new(PyMethodDef *record, PyObject *qualname, PyObject *module, PyObject *globals,
                              PyObject *code) noexcept;

// The fast entry: hands the call unchanged to the row's entry routine.
static inline PyObject *function_fast_call(PyObject *func, PyObject *const *args, Py_ssize_t nargs,
                                           PyObject *kwnames) noexcept {
    auto routine = reinterpret_cast<HostFastCallWithKeywords>(
        reinterpret_cast<void (*)(void)>(reinterpret_cast<FunctionObject *>(func)->record->ml_meth));
    return routine(func, args, nargs, kwnames);
}

// Calls with positional arguments and drops the result: 0, or -1 with the call's error pending
// (call.cpp).
static int call_discarding_result(PyObject *callable, PyObject *const *args, Py_ssize_t nargs) noexcept;

// `append` of a target that is not exactly a list: 0, or -1 with the error pending (append.cpp).
// Out of line: its registers and stack frame stay off the exact-list path of add_body.
[[gnu::noinline]] static int append_through_method(PyObject *target, PyObject *route) noexcept;

// Binding call arguments to a method's parameters, with the interpreter's exact messages
// (binding.cpp). What went wrong in binding; each entry routine records its own location for each.
enum class BindStatus { ok, self_lookup_failed, route_lookup_failed, route_missing, remaining_failed, count_error };

RI_COLD static void raise_argument_count_error(const char *method_name, Py_ssize_t param_count,
                                               Py_ssize_t given) noexcept;

// Binds a call that has keyword names; raises the error of every status but ok. Inlined into each
// entry routine, where the method and so its parameter count are constants.
[[gnu::always_inline]] static inline BindStatus bind_with_keywords(MethodIndex method, PyObject *const *args,
                                                                   Py_ssize_t nargs, PyObject *kwnames,
                                                                   PyObject **slots) noexcept;

// The three bodies, inlined into the entry routines (bodies.cpp); null with the error pending and
// the method's entry added.
[[gnu::always_inline]] static inline PyObject *init_body(PyObject *self) noexcept;
[[gnu::always_inline]] static inline PyObject *get_body(PyObject *self) noexcept;
[[gnu::always_inline]] static inline PyObject *add_body(PyObject *self, PyObject *route) noexcept;

// Records a failure of a method at the given lines; the caller returns the null result
// (entries.cpp).
RI_COLD static PyObject *method_failure(MethodIndex method, int build_line, int source_line) noexcept;
