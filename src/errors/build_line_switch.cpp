// The build-line switch: the runtime-support module's `cline_in_traceback`, looked up again only
// when that module's dictionary has changed.
#include "errors.h"

struct SwitchLookupCache {
    uint64_t version_tag;  // 0 matches no dictionary
    PyObject *value;       // borrowed: it stays in the dictionary while the tag is unchanged
};

static SwitchLookupCache g_switch_cache;

// The threads whose lookup or store of the switch is running, each once, in no order. A key's
// comparison in that dictionary, or the runtime-support module's own __setattr__, may fail a
// method again in the same thread, whose entry must not look up again: the lookup would run the
// comparison again, without end. That code may also let other threads in, which read the switch
// in their own right and may leave before or after the thread that let them in: so each thread
// marks itself alone and takes its own mark away, whatever the others did meanwhile.
static constexpr int kMaxSwitchReaders = 64;

struct SwitchReaders {
    int count;
    PyThreadState *threads[kMaxSwitchReaders];
};

static SwitchReaders g_switch_readers;

// Marks the thread as a reader: true, or false when it is one already (a re-entered read) or
// when every place is taken by threads in the middle of a read at once.
static bool switch_reader_enter(PyThreadState *tstate) noexcept {
    SwitchReaders &readers = g_switch_readers;
    for (int i = 0; i < readers.count; i++) {
        if (readers.threads[i] == tstate)
            return false;
    }
    if (readers.count == kMaxSwitchReaders)
        return false;
    readers.threads[readers.count++] = tstate;
    return true;
}

static void switch_reader_leave(PyThreadState *tstate) noexcept {
    SwitchReaders &readers = g_switch_readers;
    for (int i = 0; i < readers.count; i++) {
        if (readers.threads[i] == tstate) {
            readers.threads[i] = readers.threads[--readers.count];
            return;
        }
    }
}

// Clears the pending error, if any, when it is an ordinary one (an Exception): the read swallows
// those. An interrupt or an exit (KeyboardInterrupt, SystemExit: not an Exception) stays pending.
// Whether no error is pending now.
static bool clear_ordinary_error(PyThreadState *tstate) noexcept {
    if (!host_error_pending(tstate))
        return true;
    if (!PyErr_ExceptionMatches(PyExc_Exception))
        return false;
    PyErr_Clear();
    return true;
}

// The switch's value when the cache holds none: looked up (unless the cache already knows that
// it is absent), with False stored when it is absent; borrowed, or null. Re-entered from the code
// that the lookup or the store runs in the same thread, it touches nothing and gives null. It
// leaves no error pending but an interrupt of the lookup or the store (after one in the lookup,
// nothing is cached or stored).
RI_COLD static PyObject *refresh_switch(const ErrorContext &context, PyObject *dict, bool cached,
                                        PyThreadState *tstate) noexcept {
    if (!switch_reader_enter(tstate))
        return nullptr;
    PyObject *name = context.switch_name;
    PyObject *value = nullptr;
    bool interrupted = false;
    if (dict != nullptr && !cached) {
        uint64_t tag = host_dict_version(dict);
        value = _PyDict_GetItem_KnownHash(dict, name, stored_hash(name));
        interrupted = value == nullptr && !clear_ordinary_error(tstate);
        if (!interrupted) {
            g_switch_cache.value = value;
            g_switch_cache.version_tag = tag;
        }
    }
    if (value == nullptr && !interrupted && PyObject_SetAttr(context.runtime, name, Py_False) < 0)
        (void)clear_ordinary_error(tstate);
    switch_reader_leave(tstate);
    return value;
}

// An interrupt or an exit raised while the switch was read takes the failure's place.
RI_COLD static bool give_way_to_interrupt(SavedException saved) noexcept {
    release_saved_exception(saved);
    return false;
}

static bool build_line_switch_on(const ErrorContext &context, PyThreadState *tstate) noexcept {
    SavedException saved = take_pending_exception(tstate);
    PyObject **dict_ptr = _PyObject_GetDictPtr(context.runtime);
    PyObject *dict = dict_ptr != nullptr ? *dict_ptr : nullptr;
    bool cached = dict != nullptr && host_dict_version(dict) == g_switch_cache.version_tag;
    PyObject *value = cached ? g_switch_cache.value : nullptr;
    if (value == nullptr) {
        value = refresh_switch(context, dict, cached, tstate);
        if (RI_UNLIKELY(host_error_pending(tstate)))
            return give_way_to_interrupt(saved);
    }
    bool on = false;
    if (value == Py_True) {
        on = true;
    } else if (value != nullptr && value != Py_False) {
        // The truth test may run code that drops the attribute: hold the value meanwhile.
        Py_INCREF(value);
        int truth = PyObject_Not(value);
        Py_DECREF(value);
        on = truth == 0;
        if (truth < 0 && !clear_ordinary_error(tstate))
            return give_way_to_interrupt(saved);
    }
    restore_pending_exception(tstate, saved);
    return on;
}
