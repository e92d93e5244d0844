// The routeinfo room: the method table; the class's three methods as function objects of the
// module's own type, their argument binding and their bodies; and the interned names, which module
// execution makes.
// It records its failures through add_traceback_entry (errors).
#pragma once

#include "../errors/errors.h"

// ---------------------------------------------------------------------------
// What other rooms may use.

// The method table's indices: one row per method of RouteInfo.
enum MethodIndex : int { kInit = 0, kGet = 1, kAdd = 2, kMethodCount = 3 };

// The interned names: every name the module uses, made and hashed once by execution, which owns
// the table that makes them (the methods' names come from the method table). Each non-null field
// holds one reference of its own.

struct Names {
    PyObject *RouteInfo;
    PyObject *method_name[kMethodCount];      // in method-table order
    PyObject *method_qualname[kMethodCount];  // in method-table order
    PyObject *append;
    PyObject *cline_in_traceback;
    PyObject *module_name;
    PyObject *source_path;  // not interned
    PyObject *gke_export_routes;
    PyObject *dunder_module;
    PyObject *dunder_qualname;
    PyObject *route;
    PyObject *self;
    PyObject *dunder_test;
    PyObject *dunder_firstlineno;
    PyObject *dunder_static_attributes;
    PyObject *switch_reader;  // the mark of a thread reading the build-line switch
};

namespace {
extern Names g_names;  // defined in module/names.cpp
}

#define RI_CLASS_NAME "RouteInfo"

// An entry routine: the fast-call form with keyword names, which the interpreter's records call
// METH_FASTCALL | METH_KEYWORDS.
using EntryRoutine = PyObject *(*)(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

// The entry routines of the three methods (entries.cpp).
static PyObject *init_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
static PyObject *get_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;
static PyObject *add_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept;

// The method table, the one source of what each method is: the interpreter's records, the
// interned names, the code objects and the class namespace are made from its rows.
struct MethodRow {
    const char *name;       // also the name in every argument message
    const char *qualname;   // the name within the class
    const char *full_name;  // the function name of every error location of the method
    int param_count;        // the first param_count of (self, route)
    int definition_line;    // the `def` line in the class's Python source
    int body_line;          // the line of the body's one statement
    EntryRoutine entry;
};

// The three names of a method row, from the method's name.
#define RI_METHOD_NAMES(name) name, RI_CLASS_NAME "." name, RI_MODULE_FULL_NAME "." RI_CLASS_NAME "." name

static constexpr MethodRow kMethodRows[kMethodCount] = {
    {RI_METHOD_NAMES("__init__"), 1, 3, 4, init_entry},
    {RI_METHOD_NAMES("get_gke_export_routes"), 1, 6, 7, get_entry},
    {RI_METHOD_NAMES("add_gke_export_routes"), 2, 9, 10, add_entry},
};

#undef RI_METHOD_NAMES

// Makes the function type ready: 0, or -1 with the error pending.
static int ready_function_type() noexcept;

// A new function object of the method, in the module's name and with the given globals and code
// object; null with the error pending.
static PyObject *method_function_new(MethodIndex method, PyObject *globals, PyObject *code) noexcept;

// ---------------------------------------------------------------------------
// Within the room.

// The module's own function type: one object per method-table row (function_type.cpp), callable
// through tp_call (inbound_call.cpp) and through the fast entry.
struct FunctionObject {
    PyObject_HEAD
    PyMethodDef *record;
    RI_VECTORCALL_MEMBER(vectorcall);  // the method's vectorcall entry, where the host calls through it
    PyObject *name;                    // interned on the first read of __name__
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

static PyObject *function_new(PyMethodDef *record, HostVectorcall vectorcall, PyObject *qualname, PyObject *module,
                              PyObject *globals, PyObject *code) noexcept;

// The fast entry: hands the call unchanged to the record's entry routine. The record declares it
// a PyCFunction; the cast back goes through void (*)(void), the one function type that
// -Wcast-function-type accepts as a stop between two incompatible ones.
static inline PyObject *function_fast_call(PyObject *func, PyObject *const *args, Py_ssize_t nargs,
                                           PyObject *kwnames) noexcept {
    auto routine = reinterpret_cast<EntryRoutine>(
        reinterpret_cast<void (*)(void)>(reinterpret_cast<FunctionObject *>(func)->record->ml_meth));
    return routine(func, args, nargs, kwnames);
}

// The function type's tp_call: a call as a positional tuple and a keyword dictionary, made a
// fast-entry call (inbound_call.cpp).
static PyObject *function_call(PyObject *self, PyObject *args, PyObject *kwargs) noexcept;

// The vectorcall entry of a method's function objects, where the host has one: the call handed to
// the method's entry routine under a guard of the C stack (inbound_call.cpp).
static HostVectorcall method_vectorcall(MethodIndex method) noexcept;

// `append` of a target that is not exactly a list: 0, or -1 with the error pending (append.cpp).
// Out of line: its registers and stack frame stay off the exact-list path of add_body.
[[gnu::noinline]] static int append_through_method(PyObject *target, PyObject *route) noexcept;

// The same through the cache of C methods by type, where the host has one (method_cache.cpp); on a
// miss it hands the append to append_through_method. Out of line as well, and small: what it saves
// would go to the saving of registers that append_through_method needs.
[[gnu::noinline]] static int append_through_cached_method(PyObject *target, PyObject *route) noexcept;

// What add_body calls for a target that is not exactly a list.
static inline int append_to_other_target(PyObject *target, PyObject *route) noexcept {
    if (kHostCachesTypeMethods)
        return append_through_cached_method(target, route);
    return append_through_method(target, route);
}

// Hands the cache what the lookup of `append` on the type has just found (append.cpp).
static void method_cache_offer(PyObject *target, PyTypeObject *type, PyObject *found) noexcept;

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

// Records a failure of a method at the given lines and gives the null result that the caller
// returns (entries.cpp).
RI_COLD static PyObject *record_method_failure(MethodIndex method, int build_line, int source_line) noexcept;
