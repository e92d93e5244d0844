// The entry routines of the three methods: bind the arguments, then run the body. Every binding
// failure records its own build line at the method's definition line.
#include "binding.h"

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
