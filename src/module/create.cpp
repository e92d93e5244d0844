// The create slot: one interpreter per process, and one module object once it has been executed.
#include "module.h"

// The interpreter that first created the module; -1 until then.
static int64_t g_main_interpreter_id = -1;

// The claim on the interpreter id: 0, or -1 with the error pending.
static int claim_interpreter(int64_t current_id) noexcept {
    if (g_main_interpreter_id == -1) {
        g_main_interpreter_id = current_id;
        return current_id == -1 ? -1 : 0;
    }
    if (current_id == g_main_interpreter_id)
        return 0;
    PyErr_SetString(PyExc_ImportError,
                    "Interpreter change detected - this module can only be loaded into one interpreter per "
                    "process.");
    return -1;
}

// The executed module with a new reference, its earlier state block freed; null when there is none.
static PyObject *executed_module() noexcept {
    PyObject *module = host_load(g_state.module);
    if (module == nullptr)
        return nullptr;
    // The host overwrites the state pointer of the module object that this slot returns, and
    // its execution step then allocates a new state block: free the block of the earlier
    // execution now, or every import after a removal from sys.modules would leak one. Only the
    // block that execution recorded, once: the host clears the pointer after this slot returns,
    // and another creation at the same time must not free the block again.
    void *state = PyModule_GetState(module);
    if (state != nullptr && state == g_state.state_block) {
        g_state.state_block = nullptr;
        PyMem_Free(state);
    }
    Py_INCREF(module);
    return module;
}

struct SpecCopyRow {
    const char *attribute;
    const char *key;
    bool copy_none;
};

static constexpr SpecCopyRow kSpecCopyRows[] = {
    {"loader", "__loader__", true},
    {"origin", "__file__", true},
    {"parent", "__package__", true},
    {"submodule_search_locations", "__path__", false},
};

// 0, also when the spec lacks the attribute; -1 with the error pending.
static int copy_spec_attribute(PyObject *spec, PyObject *dict, const SpecCopyRow &row) noexcept {
    Ref value = Ref::steal(PyObject_GetAttrString(spec, row.attribute));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return -1;
        PyErr_Clear();
        return 0;
    }
    if (value.get() == Py_None && !row.copy_none)
        return 0;
    return PyDict_SetItemString(dict, row.key, value.get());
}

static PyObject *create_slot(PyObject *spec, PyModuleDef *) noexcept {
    int64_t current_id = PyInterpreterState_GetID(PyThreadState_Get()->interp);
    // Where threads run at once, two creations made directly (not through the import system, which
    // makes one at a time) could both find the id unset, or both free the state block: the checks
    // and the acts are one step under the lock.
    host_lock(g_state.lock);
    int claimed = claim_interpreter(current_id);
    PyObject *executed = claimed == 0 ? executed_module() : nullptr;
    host_unlock(g_state.lock);
    if (claimed < 0)
        return nullptr;
    if (executed != nullptr)
        return executed;
    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name)
        return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    name = Ref();
    if (!module)
        return nullptr;
    PyObject *dict = PyModule_GetDict(module.get());
    if (dict == nullptr)
        return nullptr;
    for (const SpecCopyRow &row : kSpecCopyRows) {
        if (copy_spec_attribute(spec, dict, row) < 0)
            return nullptr;
    }
    return module.release();
}
