// The entry routines of the three methods: bind the arguments, then run the body; and the method
// records that point at them.
#include "routeinfo.h"

static PyObject *method_failure(MethodIndex method, int build_line, int source_line) noexcept {
    add_traceback_entry(kMethodRows[method].full_name, build_line, source_line);
    return nullptr;
}

// The three methods repeat one another below on purpose: every failure site needs its own
// __LINE__, the build line of its traceback entry, so no site is shared between methods or
// statuses.

RI_COLD static PyObject *binding_failure(MethodIndex method, int build_line) noexcept {
    return method_failure(method, build_line, kMethodRows[method].definition_line);
}

RI_COLD static PyObject *init_binding_failed(BindStatus status) noexcept {
    switch (status) {
    case BindStatus::self_lookup_failed: return binding_failure(kInit, __LINE__);
    case BindStatus::remaining_failed: return binding_failure(kInit, __LINE__);
    default: return binding_failure(kInit, __LINE__);  // the count error
    }
}

// A call with keywords binds through the value slots, out of line and with the entry routine's
// own arguments, so that the positional call needs no stack frame and the hand-over no moves.
RI_SEPARATE
static PyObject *init_entry_with_keywords(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                                          PyObject *kwnames) noexcept {
    PyObject *slots[1] = {nullptr};
    BindStatus status = bind_with_keywords(kInit, args, nargs, kwnames, slots);
    if (RI_LIKELY(status == BindStatus::ok))
        return init_body(slots[0]);
    return init_binding_failed(status);
}

static PyObject *init_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    if (RI_UNLIKELY(kwnames != nullptr))
        return init_entry_with_keywords(func, args, nargs, kwnames);
    if (RI_LIKELY(nargs == 1))
        return init_body(args[0]);
    raise_argument_count_error(kMethodRows[kInit].name, 1, nargs);
    return init_binding_failed(BindStatus::count_error);
}

RI_COLD static PyObject *get_binding_failed(BindStatus status) noexcept {
    switch (status) {
    case BindStatus::self_lookup_failed: return binding_failure(kGet, __LINE__);
    case BindStatus::remaining_failed: return binding_failure(kGet, __LINE__);
    default: return binding_failure(kGet, __LINE__);  // the count error
    }
}

RI_SEPARATE
static PyObject *get_entry_with_keywords(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                                         PyObject *kwnames) noexcept {
    PyObject *slots[1] = {nullptr};
    BindStatus status = bind_with_keywords(kGet, args, nargs, kwnames, slots);
    if (RI_LIKELY(status == BindStatus::ok))
        return get_body(slots[0]);
    return get_binding_failed(status);
}

static PyObject *get_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    if (RI_UNLIKELY(kwnames != nullptr))
        return get_entry_with_keywords(func, args, nargs, kwnames);
    if (RI_LIKELY(nargs == 1))
        return get_body(args[0]);
    raise_argument_count_error(kMethodRows[kGet].name, 1, nargs);
    return get_binding_failed(BindStatus::count_error);
}

RI_COLD static PyObject *add_binding_failed(BindStatus status) noexcept {
    switch (status) {
    case BindStatus::self_lookup_failed: return binding_failure(kAdd, __LINE__);
    case BindStatus::route_lookup_failed: return binding_failure(kAdd, __LINE__);
    case BindStatus::route_missing: return binding_failure(kAdd, __LINE__);
    case BindStatus::remaining_failed: return binding_failure(kAdd, __LINE__);
    default: return binding_failure(kAdd, __LINE__);  // the count error
    }
}

RI_SEPARATE
static PyObject *add_entry_with_keywords(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                                         PyObject *kwnames) noexcept {
    PyObject *slots[2] = {nullptr, nullptr};
    BindStatus status = bind_with_keywords(kAdd, args, nargs, kwnames, slots);
    if (RI_LIKELY(status == BindStatus::ok))
        return add_body(slots[0], slots[1]);
    return add_binding_failed(status);
}

static PyObject *add_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    if (RI_UNLIKELY(kwnames != nullptr))
        return add_entry_with_keywords(func, args, nargs, kwnames);
    if (RI_LIKELY(nargs == 2))
        return add_body(args[0], args[1]);
    raise_argument_count_error(kMethodRows[kAdd].name, 2, nargs);
    return add_binding_failed(BindStatus::count_error);
}

// The casts keep the fast-call signature that the fast entry calls through; the record's flags
// say the same to the interpreter.
#define RI_FASTCALL(routine) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(routine))

static PyMethodDef g_method_records[kMethodCount] = {
    {"__init__", RI_FASTCALL(init_entry), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"get_gke_export_routes", RI_FASTCALL(get_entry), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"add_gke_export_routes", RI_FASTCALL(add_entry), METH_FASTCALL | METH_KEYWORDS, nullptr},
};

#undef RI_FASTCALL

static PyObject *method_function_new(MethodIndex method, PyObject *globals, PyObject *code) noexcept {
    return function_new(&g_method_records[method], g_names.*kMethodRows[method].qualname_object, g_names.module_name,
                        globals, code);
}
