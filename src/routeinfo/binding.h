// Binding call arguments to a method's parameters, with the interpreter's exact messages.
#pragma once

#include "method_table.h"

// What went wrong in binding; each entry routine records its own location for each.
enum class BindStatus { ok, self_lookup_failed, route_lookup_failed, route_missing, remaining_failed, count_error };

// 1 equal, 0 not, -1 with an exception pending.
static int keyword_name_equals(PyObject *param_name, PyObject *keyword_name) noexcept;

// The borrowed value passed under the parameter's name, or null; a pending exception tells a
// failure from absence.
static PyObject *find_keyword_value(PyObject *kwnames, PyObject *const *kwvalues, PyObject *param_name) noexcept;

static int bind_remaining_keywords(PyObject *kwnames, PyObject *const *kwvalues, PyObject *const *param_names,
                                   PyObject **slots, Py_ssize_t param_count, Py_ssize_t nargs,
                                   const char *method_name) noexcept;

RI_COLD static void raise_argument_count_error(const char *method_name, Py_ssize_t param_count,
                                               Py_ssize_t given) noexcept;

// Binds a call that has keyword names; raises the error of every status but ok. Inlined into each
// entry routine, where the method and so its parameter count are constants.
[[gnu::always_inline]]
static inline BindStatus bind_with_keywords(MethodIndex method, PyObject *const *args, Py_ssize_t nargs,
                                            PyObject *kwnames, PyObject **slots) noexcept;
