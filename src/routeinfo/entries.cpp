// The entry routines of the three methods: bind the arguments, then run the body; and the method
// records that point at them.
#include "routeinfo.h"

static PyObject *record_method_failure(MethodIndex method, int build_line, int source_line) noexcept {
    add_traceback_entry(kMethodRows[method].full_name, build_line, source_line);
    return nullptr;
}

// The three methods repeat one another below on purpose: every failure site needs its own
// __LINE__, the build line of its traceback entry, so no site is shared between methods or
// statuses.

RI_COLD static PyObject *record_binding_failure(MethodIndex method, int build_line) noexcept {
    return record_method_failure(method, build_line, kMethodRows[method].definition_line);
}

RI_COLD static PyObject *record_init_binding_failure(BindStatus status) noexcept {
    switch (status) {
    case BindStatus::self_lookup_failed: return record_binding_failure(kInit, __LINE__);
    case BindStatus::remaining_failed: return record_binding_failure(kInit, __LINE__);
    default: return record_binding_failure(kInit, __LINE__);  // the count error
    }
}

// A call with keywords binds through the value slots, out of line and with the entry routine's
// own arguments, so that the positional call needs no stack frame and the hand-over no moves.
RI_SEPARATE
static PyObject *init_entry_with_keywords(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                                          PyObject *kwnames) noexcept {
    PyObject *slots[kMethodRows[kInit].param_count] = {nullptr};
    BindStatus status = bind_with_keywords(kInit, args, nargs, kwnames, slots);
    if (RI_LIKELY(status == BindStatus::ok))
        return init_body(slots[0]);
    return record_init_binding_failure(status);
}

static PyObject *init_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    constexpr const MethodRow &row = kMethodRows[kInit];
    if (RI_UNLIKELY(kwnames != nullptr))
        return init_entry_with_keywords(func, args, nargs, kwnames);
    if (RI_LIKELY(nargs == row.param_count))
        return init_body(args[0]);
    raise_argument_count_error(row.name, row.param_count, nargs);
    return record_init_binding_failure(BindStatus::count_error);
}

RI_COLD static PyObject *record_get_binding_failure(BindStatus status) noexcept {
    switch (status) {
    case BindStatus::self_lookup_failed: return record_binding_failure(kGet, __LINE__);
    case BindStatus::remaining_failed: return record_binding_failure(kGet, __LINE__);
    default: return record_binding_failure(kGet, __LINE__);  // the count error
    }
}

RI_SEPARATE
static PyObject *get_entry_with_keywords(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                                         PyObject *kwnames) noexcept {
    PyObject *slots[kMethodRows[kGet].param_count] = {nullptr};
    BindStatus status = bind_with_keywords(kGet, args, nargs, kwnames, slots);
    if (RI_LIKELY(status == BindStatus::ok))
        return get_body(slots[0]);
    return record_get_binding_failure(status);
}

static PyObject *get_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    constexpr const MethodRow &row = kMethodRows[kGet];
    if (RI_UNLIKELY(kwnames != nullptr))
        return get_entry_with_keywords(func, args, nargs, kwnames);
    if (RI_LIKELY(nargs == row.param_count))
        return get_body(args[0]);
    raise_argument_count_error(row.name, row.param_count, nargs);
    return record_get_binding_failure(BindStatus::count_error);
}

RI_COLD static PyObject *record_add_binding_failure(BindStatus status) noexcept {
    switch (status) {
    case BindStatus::self_lookup_failed: return record_binding_failure(kAdd, __LINE__);
    case BindStatus::route_lookup_failed: return record_binding_failure(kAdd, __LINE__);
    case BindStatus::route_missing: return record_binding_failure(kAdd, __LINE__);
    case BindStatus::remaining_failed: return record_binding_failure(kAdd, __LINE__);
    default: return record_binding_failure(kAdd, __LINE__);  // the count error
    }
}

RI_SEPARATE
static PyObject *add_entry_with_keywords(PyObject *, PyObject *const *args, Py_ssize_t nargs,
                                         PyObject *kwnames) noexcept {
    PyObject *slots[kMethodRows[kAdd].param_count] = {nullptr, nullptr};
    BindStatus status = bind_with_keywords(kAdd, args, nargs, kwnames, slots);
    if (RI_LIKELY(status == BindStatus::ok))
        return add_body(slots[0], slots[1]);
    return record_add_binding_failure(status);
}

static PyObject *add_entry(PyObject *func, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept {
    constexpr const MethodRow &row = kMethodRows[kAdd];
    if (RI_UNLIKELY(kwnames != nullptr))
        return add_entry_with_keywords(func, args, nargs, kwnames);
    if (RI_LIKELY(nargs == row.param_count))
        return add_body(args[0], args[1]);
    raise_argument_count_error(row.name, row.param_count, nargs);
    return record_add_binding_failure(BindStatus::count_error);
}

// The interpreter's record of each method, made from its row. ml_meth is declared a PyCFunction:
// the entry routine goes through void (*)(void), the one function type that -Wcast-function-type
// accepts as a stop between two incompatible ones, and the flags tell the interpreter its true
// signature.
#define RI_ENTRY(method) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(kMethodRows[method].entry))

static PyMethodDef g_method_records[kMethodCount] = {
    {kMethodRows[kInit].name, RI_ENTRY(kInit), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {kMethodRows[kGet].name, RI_ENTRY(kGet), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {kMethodRows[kAdd].name, RI_ENTRY(kAdd), METH_FASTCALL | METH_KEYWORDS, nullptr},
};

#undef RI_ENTRY

static PyObject *method_function_new(MethodIndex method, PyObject *globals, PyObject *code) noexcept {
    return function_new(&g_method_records[method], method_vectorcall(method), g_names.method_qualname[method],
                        g_names.module_name, globals, code);
}
