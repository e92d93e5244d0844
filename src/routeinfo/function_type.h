// The module's own function type: one object per method-table row, callable through tp_call and
// through the fast entry.
#pragma once

#include "method_table.h"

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

// The fast entry: hands the call unchanged to the row's entry routine.
static inline PyObject *function_fast_call(PyObject *func, PyObject *const *args, Py_ssize_t nargs,
                                           PyObject *kwnames) noexcept {
    auto routine = reinterpret_cast<_PyCFunctionFastWithKeywords>(
        reinterpret_cast<void (*)(void)>(reinterpret_cast<FunctionObject *>(func)->record->ml_meth));
    return routine(func, args, nargs, kwnames);
}

static PyObject *function_new(PyMethodDef *record, PyObject *qualname, PyObject *module, PyObject *globals,
                              PyObject *code) noexcept;
