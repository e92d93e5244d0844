// The build-line switch: the runtime-support module's `cline_in_traceback`, looked up again only
// when that module's dictionary has changed.
#include "errors.h"

// The value found at the last lookup and the version tag of the dictionary it was found in. With
// the global lock the value is borrowed: it stays in the dictionary while the tag is unchanged.
// Where threads run at once, another thread's store can free a value that is still in the cache:
// there the cache keeps only the values that never die (True, False and absence), a value of any
// other kind being looked up at each entry, and the pair is read and written whole under the lock.
struct SwitchLookupCache {
    uint64_t version_tag;  // 0 matches no dictionary
    PyObject *value;
    HostLock lock;
};

static SwitchLookupCache g_switch_cache;

// The threads whose lookup or store of the switch is running. A key's comparison in that
// dictionary, or the runtime-support module's own __setattr__, may fail a method again in the same
// thread, whose entry must not look up again: the lookup would run the comparison again, without
// end. That code may also let other threads in, which read the switch in their own right and may
// leave before or after the thread that let them in: so each thread marks itself alone and takes
// its own mark away, whatever the others did meanwhile. A mark is a place in a fixed record, the
// thread state's address and id, which a later thread never matches even at the same address (a
// fork's child keeps the places of the threads it lacks); when every place is taken, the mark is
// a key in the thread state's own dictionary instead, so that any number of threads can be
// reading at once. The record is under its lock where threads run at once.
static constexpr int kSwitchReaderPlaces = 64;

struct SwitchReaderPlace {
    PyThreadState *tstate;
    uint64_t id;
};

struct SwitchReaders {
    int count;
    SwitchReaderPlace places[kSwitchReaderPlaces];
    HostLock lock;
};

static SwitchReaders g_switch_readers;

enum class ReaderMark { none, placed, keyed };

// Whether the thread's own dictionary, if it has been made, holds the mark; no error.
static bool reader_keyed(const ErrorContext &context, PyThreadState *tstate) noexcept {
    PyObject *own = host_thread_dict_if_made(tstate);
    if (own == nullptr)
        return false;
    // The key is interned text: its comparison runs no code.
    int keyed = PyDict_Contains(own, context.reader_key);
    if (keyed < 0)
        PyErr_Clear();
    return keyed > 0;
}

// Takes the thread's mark away.
static void switch_reader_leave(const ErrorContext &context, PyThreadState *tstate, ReaderMark mark) noexcept {
    if (mark == ReaderMark::keyed) {
        PyObject *own = host_thread_dict_if_made(tstate);
        if (own != nullptr && PyDict_DelItem(own, context.reader_key) < 0)
            PyErr_Clear();
        return;
    }
    SwitchReaders &readers = g_switch_readers;
    uint64_t id = host_thread_state_id(tstate);
    host_lock(readers.lock);
    for (int i = 0; i < readers.count; i++) {
        if (readers.places[i].tstate == tstate && readers.places[i].id == id) {
            readers.places[i] = readers.places[--readers.count];
            break;
        }
    }
    host_unlock(readers.lock);
}

// Marks the thread as a reader: none when it is one already (a re-entered read), or when the mark
// cannot be made (no memory), which reads the switch as off.
static ReaderMark switch_reader_enter(const ErrorContext &context, PyThreadState *tstate) noexcept {
    SwitchReaders &readers = g_switch_readers;
    uint64_t id = host_thread_state_id(tstate);
    bool marked = false;
    bool placed = false;
    host_lock(readers.lock);
    for (int i = 0; i < readers.count && !marked; i++)
        marked = readers.places[i].tstate == tstate && readers.places[i].id == id;
    if (!marked && readers.count < kSwitchReaderPlaces) {
        readers.places[readers.count++] = {tstate, id};
        placed = true;
    }
    host_unlock(readers.lock);
    if (marked)
        return ReaderMark::none;
    // A read that overflowed the record may be the one re-entered.
    if (reader_keyed(context, tstate)) {
        if (placed)
            switch_reader_leave(context, tstate, ReaderMark::placed);
        return ReaderMark::none;
    }
    if (placed)
        return ReaderMark::placed;
    PyObject *own = PyThreadState_GetDict();
    if (own != nullptr && PyDict_SetItem(own, context.reader_key, Py_True) == 0)
        return ReaderMark::keyed;
    PyErr_Clear();
    return ReaderMark::none;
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
[[maybe_unused]] RI_COLD static PyObject *refresh_switch(const ErrorContext &context, PyObject *dict, bool cached,
                                                         PyThreadState *tstate) noexcept {
    ReaderMark mark = switch_reader_enter(context, tstate);
    if (mark == ReaderMark::none)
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
    switch_reader_leave(context, tstate, mark);
    return value;
}

// An interrupt or an exit raised while the switch was read takes the failure's place.
RI_COLD static bool give_way_to_interrupt(SavedException saved) noexcept {
    release_saved_exception(saved);
    return false;
}

// Where threads run at once: the dictionary's tag, read under the dictionary's own lock (its
// writers store it there with plain stores).
[[maybe_unused]] static uint64_t shared_dict_version(PyObject *dict) noexcept {
    uint64_t tag;
    RI_BEGIN_OBJECT_SECTION(dict);
    tag = host_dict_version(dict);
    RI_END_OBJECT_SECTION();
    return tag;
}

// Where threads run at once: refresh_switch with a reference of the caller's own to the value
// found, or null. The tag is the one read before the lookup, so that a store meanwhile makes the
// next read look up again. Its errors are refresh_switch's.
[[maybe_unused]] RI_COLD static Ref refresh_shared_switch(const ErrorContext &context, PyObject *runtime,
                                                          PyObject *dict, bool cached, uint64_t tag,
                                                          PyThreadState *tstate) noexcept {
    ReaderMark mark = switch_reader_enter(context, tstate);
    if (mark == ReaderMark::none)
        return Ref();
    PyObject *name = context.switch_name;
    Ref value;
    bool interrupted = false;
    if (dict != nullptr && !cached) {
        value = host_dict_lookup(dict, name);
        interrupted = !value && !clear_ordinary_error(tstate);
        if (!interrupted) {
            PyObject *found = value.get();
            bool lasting = found == nullptr || found == Py_True || found == Py_False;
            host_lock(g_switch_cache.lock);
            g_switch_cache.value = lasting ? found : nullptr;
            g_switch_cache.version_tag = lasting ? tag : 0;
            host_unlock(g_switch_cache.lock);
        }
    }
    if (!value && !interrupted && PyObject_SetAttr(runtime, name, Py_False) < 0)
        (void)clear_ordinary_error(tstate);
    switch_reader_leave(context, tstate, mark);
    return value;
}

// Where threads run at once: the switch's value with a reference of the caller's own, or null.
[[maybe_unused]] static Ref shared_switch_value(const ErrorContext &context, PyObject *runtime, PyObject *dict,
                                                PyThreadState *tstate) noexcept {
    uint64_t tag = dict != nullptr ? shared_dict_version(dict) : 0;
    host_lock(g_switch_cache.lock);
    bool cached = dict != nullptr && tag == g_switch_cache.version_tag;
    PyObject *value = cached ? g_switch_cache.value : nullptr;
    host_unlock(g_switch_cache.lock);
    if (value != nullptr)
        return Ref::borrow(value);  // True or False, which never die
    return refresh_shared_switch(context, runtime, dict, cached, tag, tstate);
}

static bool build_line_switch_on(const ErrorContext &context, PyObject *held_runtime, PyThreadState *tstate) noexcept {
    SavedException saved = take_pending_exception(tstate);
    // With the global lock, the context's own; where threads run at once, the one the caller holds.
    PyObject *runtime = kHostRunsThreadsAtOnce ? held_runtime : context.runtime;
    PyObject **dict_ptr = _PyObject_GetDictPtr(runtime);
    PyObject *dict = dict_ptr != nullptr ? *dict_ptr : nullptr;
    bool on = false;
    if constexpr (kHostRunsThreadsAtOnce) {
        Ref value = shared_switch_value(context, runtime, dict, tstate);
        if (RI_UNLIKELY(host_error_pending(tstate)))
            return give_way_to_interrupt(saved);
        if (value.get() == Py_True) {
            on = true;
        } else if (value && value.get() != Py_False) {
            int truth = PyObject_Not(value.get());
            on = truth == 0;
            if (truth < 0 && !clear_ordinary_error(tstate))
                return give_way_to_interrupt(saved);
        }
    } else {
        bool cached = dict != nullptr && host_dict_version(dict) == g_switch_cache.version_tag;
        PyObject *value = cached ? g_switch_cache.value : nullptr;
        if (value == nullptr) {
            value = refresh_switch(context, dict, cached, tstate);
            if (RI_UNLIKELY(host_error_pending(tstate)))
                return give_way_to_interrupt(saved);
        }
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
    }
    restore_pending_exception(tstate, saved);
    return on;
}
