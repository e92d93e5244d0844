// The inbound call: how the interpreter calls a method's function object through the type's
// tp_call, with a positional tuple and a keyword dictionary, made one call of the fast entry; and,
// where the host has it, through vectorcall. The calls the module makes itself, of a target's
// `append`, are in append.cpp.
#include "routeinfo.h"

// The names tuple cut to the entries that the walk found, when a collection while it was made ran
// code that shrank the dictionary; null with the error pending. The tuple passed in is released,
// and its empty end stays out of sight of the collections that making the shorter one can start.
RI_COLD static PyObject *names_found(PyObject *kwnames, Py_ssize_t count) noexcept {
    PyObject_GC_UnTrack(kwnames);
    PyObject *found = PyTuple_GetSlice(kwnames, 0, count);
    Py_DECREF(kwnames);
    return found;
}

// A positional tuple and a keyword dictionary become one argument array and a names tuple. The
// call takes the entries that the walk finds, never more than there is room for.
RI_COLD static PyObject *function_call_with_keywords(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    Py_ssize_t nkw = PyDict_GET_SIZE(kwargs);
    auto **stack = static_cast<PyObject **>(PyMem_Malloc(static_cast<size_t>(nargs + nkw) * sizeof(PyObject *)));
    if (stack == nullptr)
        return PyErr_NoMemory();
    for (Py_ssize_t i = 0; i < nargs; i++)
        stack[i] = PyTuple_GET_ITEM(args, i);
    PyObject *kwnames = PyTuple_New(nkw);
    if (kwnames == nullptr) {
        PyMem_Free(stack);
        return nullptr;
    }
    Py_ssize_t pos = 0;
    Py_ssize_t count = 0;
    PyObject *key;
    PyObject *value;
    // Whether every key is text, a subclass of str included, as the interpreter's own check of
    // keyword names (PyUnicode_Check) has it; tested once the walk is done.
    unsigned long all_text = Py_TPFLAGS_UNICODE_SUBCLASS;
    // Under the dictionary's own lock, where threads run at once: another thread's store cannot
    // free a key or value between the walk's read and its reference.
    RI_BEGIN_OBJECT_SECTION(kwargs);
    while (count < nkw && PyDict_Next(kwargs, &pos, &key, &value)) {
        Py_INCREF(key);
        Py_INCREF(value);
        PyTuple_SET_ITEM(kwnames, count, key);
        stack[nargs + count] = value;
        all_text &= Py_TYPE(key)->tp_flags;
        count++;
    }
    RI_END_OBJECT_SECTION();
    PyObject *result = nullptr;
    if (RI_UNLIKELY(count < nkw))
        kwnames = names_found(kwnames, count);
    if (RI_LIKELY(kwnames != nullptr)) {
        if (all_text == 0)
            PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        else
            result = function_fast_call(self, stack, nargs, kwnames);
        Py_DECREF(kwnames);
    }
    for (Py_ssize_t i = 0; i < count; i++)
        Py_DECREF(stack[nargs + i]);
    PyMem_Free(stack);
    return result;
}

static PyObject *function_call(PyObject *self, PyObject *args, PyObject *kwargs) noexcept {
    if (RI_LIKELY(kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0))
        return function_fast_call(self, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), nullptr);
    return function_call_with_keywords(self, args, kwargs);
}

// A call chain that never leaves C code (a property whose getter is one of these functions, read
// by that same function) passes no guard of the host's, and would recurse until the C stack ends.
// Each vectorcall counts itself: with the global lock, first on one count of all threads together
// (the lock guards it), which no chain that returns comes near; when that count is spent, as when threads
// hold deep nestings at one time, on the host's recursion counter of its own thread, which ends a
// chain at the host's limit and charges no thread for another's calls. (The host's thread state is
// a call away; the shared count keeps that call off every ordinary call.) Where threads run at once,
// every call counts on its thread's own counter.
static int g_vectorcalls_left = 1000;

// The error is raised here, not by the host's own check: up to 3.9 that check grants calls past
// the limit while an overflow is handled, and ends the process 50 calls further.
RI_COLD static PyObject *raise_vectorcall_too_deep(PyThreadState *tstate) noexcept {
    host_raise_recursion_error(tstate, "maximum recursion depth exceeded while calling a Python object");
    return nullptr;
}

// A call made when the shared count is spent: counted on the running thread's own count.
RI_COLD static PyObject *vectorcall_counted_by_thread(EntryRoutine entry, PyObject *self, PyObject *const *args,
                                                      Py_ssize_t nargs, PyObject *kwnames) noexcept {
    PyThreadState *tstate = host_thread_state();
    if (!host_enter_nested_call(tstate))
        return raise_vectorcall_too_deep(tstate);
    PyObject *result = entry(self, args, nargs, kwnames);
    host_leave_nested_call(tstate);
    return result;
}

// Whether every keyword name is text, a subclass of str included; else raises as tp_call does.
RI_COLD static bool keyword_names_checked(PyObject *kwnames) noexcept {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); i++) {
        if (!PyUnicode_Check(PyTuple_GET_ITEM(kwnames, i))) {
            PyErr_SetString(PyExc_TypeError, "keywords must be strings");
            return false;
        }
    }
    return true;
}

// A call whose names tuple has empty places at its end: the host made the tuple for a keyword
// dictionary, and a collection while it was made ran code that shrank the dictionary, so that the
// host's walk found fewer entries. The call takes the entries found, as tp_call does. The host
// releases every place of the argument block after the call, the empty ones too: they get a
// reference each to None, which the host's block (not the caller's) can take. The host's tuple
// leaves the collector's sight first: code that the call runs (a finaliser in a collection, the
// target's `append`) could otherwise find it among the tracked objects and read its empty places.
RI_COLD static PyObject *vectorcall_with_names_found(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                     PyObject *kwnames) noexcept {
    PyObject_GC_UnTrack(kwnames);
    Py_ssize_t size = PyTuple_GET_SIZE(kwnames);
    Py_ssize_t count = 0;
    while (count < size && PyTuple_GET_ITEM(kwnames, count) != nullptr)
        count++;
    auto **block = const_cast<PyObject **>(args);
    for (Py_ssize_t i = count; i < size; i++) {
        Py_INCREF(Py_None);
        block[nargs + i] = Py_None;
    }
    Ref found = Ref::steal(PyTuple_GetSlice(kwnames, 0, count));
    if (!found)
        return nullptr;
    if (!kHostChecksKeywordNames && !keyword_names_checked(found.get()))
        return nullptr;
    return function_fast_call(self, args, nargs, found.get());
}

// One per method, with the method's entry routine inlined: the host's call lands in the method.
template <EntryRoutine entry>
[[gnu::flatten]] static PyObject *function_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf,
                                                      PyObject *kwnames) noexcept {
    if (kwnames != nullptr) {
        Py_ssize_t size = PyTuple_GET_SIZE(kwnames);
        if (RI_UNLIKELY(size > 0 && PyTuple_GET_ITEM(kwnames, size - 1) == nullptr))
            return vectorcall_with_names_found(self, args, host_vectorcall_nargs(nargsf), kwnames);
        // A host that hands over a keyword dictionary's keys unchecked: the check tp_call makes.
        if (!kHostChecksKeywordNames && !keyword_names_checked(kwnames))
            return nullptr;
    }
    // Where threads run at once, a shared count would lose its updates: the thread's own count only.
    if constexpr (kHostRunsThreadsAtOnce) {
        PyThreadState *tstate = host_thread_state();
        if (RI_UNLIKELY(!host_enter_nested_call(tstate)))
            return raise_vectorcall_too_deep(tstate);
        PyObject *result = entry(self, args, host_vectorcall_nargs(nargsf), kwnames);
        host_leave_nested_call(tstate);
        return result;
    }
    if (RI_UNLIKELY(--g_vectorcalls_left < 0)) {
        g_vectorcalls_left++;
        return vectorcall_counted_by_thread(entry, self, args, host_vectorcall_nargs(nargsf), kwnames);
    }
    PyObject *result = entry(self, args, host_vectorcall_nargs(nargsf), kwnames);
    // Counted up, not restored: another thread's calls may have begun and ended meanwhile.
    g_vectorcalls_left++;
    return result;
}

static constexpr HostVectorcall kMethodVectorcalls[kMethodCount] = {
    function_vectorcall<kMethodRows[kInit].entry>,
    function_vectorcall<kMethodRows[kGet].entry>,
    function_vectorcall<kMethodRows[kAdd].entry>,
};

static HostVectorcall method_vectorcall(MethodIndex method) noexcept { return kMethodVectorcalls[method]; }
