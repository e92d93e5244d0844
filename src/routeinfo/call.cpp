// The module's generic call: positional arguments only, straight into the fast entry when the
// callable is one of the module's own function objects.
#include "routeinfo.h"

static PyObject *call_positional(PyObject *callable, PyObject *const *args, Py_ssize_t nargs) noexcept {
    if (Py_TYPE(callable) == &g_function_type) {
        // The host's call protocol would guard the C stack here; without it, an append that is
        // one of these functions working on itself would recurse until the process dies.
        if (Py_EnterRecursiveCall(" while calling a Python object"))
            return nullptr;
        PyObject *result = function_fast_call(callable, args, nargs, nullptr);
        Py_LeaveRecursiveCall();
        return result;
    }
    return host_call_positional(callable, args, nargs);
}

static int call_discarding_result(PyObject *callable, PyObject *const *args, Py_ssize_t nargs) noexcept {
    PyObject *result = call_positional(callable, args, nargs);
    if (result == nullptr)
        return -1;
    Py_DECREF(result);
    return 0;
}
