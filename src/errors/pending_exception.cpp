// Moves the thread's pending exception out of the thread state and puts it back unchanged.
#include "errors.h"

// Holds the three parts and leaves the thread state's fields empty.
static inline SavedException take_pending_exception(PyThreadState *tstate) noexcept {
    SavedException saved = {tstate->curexc_type, tstate->curexc_value, tstate->curexc_traceback};
    tstate->curexc_type = nullptr;
    tstate->curexc_value = nullptr;
    tstate->curexc_traceback = nullptr;
    return saved;
}

// Puts the saved parts back, releasing whatever the fields hold at this moment.
static inline void restore_pending_exception(PyThreadState *tstate, SavedException saved) noexcept {
    PyObject *type = tstate->curexc_type;
    PyObject *value = tstate->curexc_value;
    PyObject *traceback = tstate->curexc_traceback;
    tstate->curexc_type = saved.type;
    tstate->curexc_value = saved.value;
    tstate->curexc_traceback = saved.traceback;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

static inline void release_saved_exception(SavedException saved) noexcept {
    Py_XDECREF(saved.type);
    Py_XDECREF(saved.value);
    Py_XDECREF(saved.traceback);
}
