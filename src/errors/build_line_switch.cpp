// The build-line switch: the runtime-support module's `cline_in_traceback`, looked up again only
// when that module's dictionary has changed.
#include "errors.h"

struct SwitchLookupCache {
    uint64_t version_tag;  // 0 matches no dictionary
    PyObject *value;       // borrowed: it stays in the dictionary while the tag is unchanged
};

static SwitchLookupCache g_switch_cache;

static bool build_line_switch_on(const ErrorContext &context, PyThreadState *tstate) noexcept {
    SavedException saved = take_pending_exception(tstate);
    PyObject *runtime = context.runtime;
    PyObject *name = context.switch_name;
    PyObject **dict_ptr = _PyObject_GetDictPtr(runtime);
    PyObject *dict = dict_ptr != nullptr ? *dict_ptr : nullptr;
    PyObject *value = nullptr;
    if (dict != nullptr) {
        uint64_t tag = reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
        if (tag == g_switch_cache.version_tag) {
            value = g_switch_cache.value;
        } else {
            value = _PyDict_GetItem_KnownHash(dict, name, stored_hash(name));
            if (value == nullptr)
                PyErr_Clear();
            g_switch_cache.value = value;
            g_switch_cache.version_tag = tag;
        }
    }
    bool on = false;
    if (value == nullptr) {
        (void)PyObject_SetAttr(runtime, name, Py_False);
    } else if (value == Py_True) {
        on = true;
    } else if (value != Py_False) {
        // The truth test may run code that drops the attribute: hold the value meanwhile.
        Py_INCREF(value);
        on = PyObject_Not(value) == 0;
        Py_DECREF(value);
    }
    restore_pending_exception(tstate, saved);
    return on;
}
