// The host room: what every room takes from the interpreter. Its header is its whole interface.
//
// - The interpreter's C interface (CPython 3.7 to 3.13) and the module's branch and attribute hints.
// - The operations whose form differs between those versions; no other room tests a version.
// - Ref, the owning object reference; moved().
// - stored_hash(), the hash that an interned name carries.
// - The module's names and paths, composed from one definition of the package and the module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>
#include <structmember.h>

#include <string.h>

#if PY_VERSION_HEX < 0x03070000 || PY_VERSION_HEX >= 0x030E0000
#error "this module is written against the CPython 3.7 to 3.13 interfaces"
#endif
#if defined(Py_GIL_DISABLED)
#error "this module needs an interpreter with the global lock"
#endif

#define RI_LIKELY(x) __builtin_expect(!!(x), 1)
#define RI_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define RI_COLD [[gnu::cold, gnu::noinline]]
// Out of line, and not analysed across the call: the caller keeps no assumptions about it.
#if defined(__clang__)
#define RI_SEPARATE [[gnu::noinline]]
#else
#define RI_SEPARATE [[gnu::noipa]]
#endif
#define RI_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// An owning object reference: released on every path, moved but never copied.

class Ref {
  public:
    constexpr Ref() noexcept = default;
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    Ref &operator=(Ref &&other) noexcept {
        PyObject *old = ptr_;
        ptr_ = other.ptr_;
        other.ptr_ = nullptr;
        Py_XDECREF(old);
        return *this;
    }
    ~Ref() { Py_XDECREF(ptr_); }

    // Takes over a new reference (possibly null).
    static Ref steal(PyObject *obj) noexcept { return Ref(obj); }
    // Takes a reference of its own to a borrowed object (possibly null).
    static Ref borrow(PyObject *obj) noexcept {
        Py_XINCREF(obj);
        return Ref(obj);
    }

    PyObject *get() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] PyObject *release() noexcept {
        PyObject *obj = ptr_;
        ptr_ = nullptr;
        return obj;
    }

  private:
    explicit Ref(PyObject *obj) noexcept : ptr_(obj) {}
    PyObject *ptr_ = nullptr;
};

// std::move without the standard library's headers, which the musl build does not have.
template <class T>
constexpr T &&moved(T &value) noexcept {
    return static_cast<T &&>(value);
}

// The hash that an interned name carries: the name table hashes every name when it makes it.
static inline Py_hash_t stored_hash(PyObject *name) noexcept { return reinterpret_cast<PyASCIIObject *>(name)->hash; }

// The module's names and paths. The package's parts are joined by a dot in names and by a slash
// in paths; everything else is composed from these by joining string literals.
#define RI_PACKAGE_PARTS(separator) "tavro_gcp" separator "res"
#define RI_MODULE_NAME "RouteInfo"  // the module's own name, the last part of its full name
#define RI_MODULE_FULL_NAME RI_PACKAGE_PARTS(".") "." RI_MODULE_NAME
#define RI_MODULE_PATH RI_PACKAGE_PARTS("/") "/" RI_MODULE_NAME  // without a suffix
#define RI_SOURCE_PATH RI_MODULE_PATH ".py"                      // the class's Python source

// ---------------------------------------------------------------------------
// What differs between the interpreter versions, each as one named operation. The 3.7 form of each
// is the one the module was first written against; the others do the same thing in the form that
// their version's headers give.

// The running thread's state, or null; no check.
static inline PyThreadState *host_thread_state() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

// A nested call of the module's own functions, counted on the running thread's recursion counter
// of the host: the one its own checks of nested C calls use (from 3.12 the count of C calls, apart
// from the Python frames' one). Entering counts the call when the count is within the host's limit,
// and else counts nothing and says so; leaving gives the count back. Each thread has its own count,
// so that no thread's nesting is charged to another. Up to 3.10 the host counts up to its limit
// (3.9 and 3.10 keep that limit in the interpreter's state, read through the one public call); from
// 3.11 it counts down what remains.
static inline bool host_enter_nested_call(PyThreadState *tstate) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    if (RI_UNLIKELY(tstate->c_recursion_remaining <= 0))
        return false;
    tstate->c_recursion_remaining--;
#elif PY_VERSION_HEX >= 0x030B0000
    if (RI_UNLIKELY(tstate->recursion_remaining <= 0))
        return false;
    tstate->recursion_remaining--;
#elif PY_VERSION_HEX >= 0x03090000
    if (RI_UNLIKELY(tstate->recursion_depth >= Py_GetRecursionLimit()))
        return false;
    tstate->recursion_depth++;
#else
    if (RI_UNLIKELY(tstate->recursion_depth >= _Py_CheckRecursionLimit))
        return false;
    tstate->recursion_depth++;
#endif
    return true;
}

static inline void host_leave_nested_call(PyThreadState *tstate) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    tstate->c_recursion_remaining++;
#elif PY_VERSION_HEX >= 0x030B0000
    tstate->recursion_remaining++;
#else
    tstate->recursion_depth--;
#endif
}

// The thread's pending exception, moved out of the thread state (3.12 keeps one object, earlier
// versions its type, value and traceback apart).
struct SavedException {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *exception;
#else
    PyObject *type;
    PyObject *value;
    PyObject *traceback;
#endif
};

// Holds the pending exception and leaves the thread state's fields empty.
static inline SavedException take_pending_exception(PyThreadState *tstate) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    SavedException saved = {tstate->current_exception};
    tstate->current_exception = nullptr;
#else
    SavedException saved = {tstate->curexc_type, tstate->curexc_value, tstate->curexc_traceback};
    tstate->curexc_type = nullptr;
    tstate->curexc_value = nullptr;
    tstate->curexc_traceback = nullptr;
#endif
    return saved;
}

// Puts the saved exception back, releasing whatever the fields hold at this moment.
static inline void restore_pending_exception(PyThreadState *tstate, SavedException saved) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *exception = tstate->current_exception;
    tstate->current_exception = saved.exception;
    Py_XDECREF(exception);
#else
    PyObject *type = tstate->curexc_type;
    PyObject *value = tstate->curexc_value;
    PyObject *traceback = tstate->curexc_traceback;
    tstate->curexc_type = saved.type;
    tstate->curexc_value = saved.value;
    tstate->curexc_traceback = saved.traceback;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
#endif
}

static inline void release_saved_exception(SavedException saved) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    Py_XDECREF(saved.exception);
#else
    Py_XDECREF(saved.type);
    Py_XDECREF(saved.value);
    Py_XDECREF(saved.traceback);
#endif
}

// The dictionary's version tag, which changes on every change of the dictionary. From 3.12 the
// field is deprecated, yet still kept so; its low bits then also change when a watcher is added,
// which only makes a cache of the dictionary look up once more.
static inline uint64_t host_dict_version(PyObject *dict) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
#if PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic pop
#endif
}

// Stores the value under a key whose hash is known; 0, or -1 with the error pending. From 3.13
// the known-hash store is the host's own: the plain store reads the hash that text keys cache.
static inline int host_dict_store_known_hash(PyObject *dict, PyObject *key, PyObject *value, Py_hash_t hash) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    (void)hash;
    return PyDict_SetItem(dict, key, value);
#else
    return _PyDict_SetItem_KnownHash(dict, key, value, hash);
#endif
}

// Makes the text object's fields valid: 0, or -1 with the error pending. From 3.12 every text
// object is ready when it exists.
static inline int host_text_ready(PyObject *text) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    (void)text;
    return 0;
#else
    return PyUnicode_READY(text);
#endif
}

// Sets the size field of a list whose items the caller has just written.
static inline void host_list_set_size(PyListObject *list, Py_ssize_t size) noexcept {
#if PY_VERSION_HEX >= 0x03090000
    Py_SET_SIZE(list, size);
#else
    Py_SIZE(list) = size;
#endif
}

// Calls with positional arguments only; a new reference, or null with the error pending.
static inline PyObject *host_call_positional(PyObject *callable, PyObject *const *args, Py_ssize_t nargs) noexcept {
#if PY_VERSION_HEX >= 0x03090000
    return PyObject_Vectorcall(callable, args, static_cast<size_t>(nargs), nullptr);
#elif PY_VERSION_HEX >= 0x03080000
    return _PyObject_Vectorcall(callable, args, static_cast<size_t>(nargs), nullptr);
#else
    return _PyObject_FastCallDict(callable, const_cast<PyObject **>(args), nargs, nullptr);
#endif
}

// A code object for a function of positional parameters only and no byte code of its own: its
// names, file and first line are what introspection and the host's messages read. From 3.11 a code
// object also has a qualified name and an exception table (empty here). Null with the error pending.
static inline PyCodeObject *host_code_new(int param_count, int flags, PyObject *varnames, PyObject *file_name,
                                          PyObject *name, PyObject *qualname, int first_line, PyObject *empty_bytes,
                                          PyObject *empty_tuple) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return PyUnstable_Code_New(param_count, 0, param_count, 0, flags, empty_bytes, empty_tuple, empty_tuple, varnames,
                               empty_tuple, empty_tuple, file_name, name, qualname, first_line, empty_bytes,
                               empty_bytes);
#elif PY_VERSION_HEX >= 0x030B0000
    return PyCode_New(param_count, 0, param_count, 0, flags, empty_bytes, empty_tuple, empty_tuple, varnames,
                      empty_tuple, empty_tuple, file_name, name, qualname, first_line, empty_bytes, empty_bytes);
#else
    (void)qualname;
    return PyCode_New(param_count, 0, param_count, 0, flags, empty_bytes, empty_tuple, empty_tuple, varnames,
                      empty_tuple, empty_tuple, file_name, name, first_line, empty_bytes);
#endif
}

// Sets the line of a new frame made for a traceback entry. Up to 3.10 the frame carries its line;
// from 3.11 the frame is the host's own record, and the host reads the line from the code object,
// whose first line the caller made that line.
static inline void host_frame_set_line(PyFrameObject *frame, int line) noexcept {
#if PY_VERSION_HEX >= 0x030B0000
    (void)frame;
    (void)line;
#else
    frame->f_lineno = line;
#endif
}

// The type object's fields whose place or presence differs between versions, as designated
// initialisers. RI_TYPE_FIELD_AFTER_DEALLOC(offset) fills the place after tp_dealloc: 3.7's tp_print,
// later the offset of each object's vectorcall entry. RI_TYPE_FIELDS_FROM_FINALIZE(finalize,
// vectorcall) gives tp_finalize and the fields after it: from 3.8 the type's own vectorcall (of calls
// of the type), 3.8's tp_print at its new place, 3.12's watcher bits and 3.13's count of version tags.
#if PY_VERSION_HEX >= 0x03080000
#define RI_TYPE_FIELD_AFTER_DEALLOC(offset) .tp_vectorcall_offset = (offset)
#else
#define RI_TYPE_FIELD_AFTER_DEALLOC(offset) .tp_print = nullptr
#endif
#if PY_VERSION_HEX >= 0x030D0000
#define RI_TYPE_FIELDS_FROM_FINALIZE(finalize, vectorcall)                                                             \
    .tp_finalize = (finalize), .tp_vectorcall = (vectorcall), .tp_watched = 0, .tp_versions_used = 0
#elif PY_VERSION_HEX >= 0x030C0000
#define RI_TYPE_FIELDS_FROM_FINALIZE(finalize, vectorcall)                                                             \
    .tp_finalize = (finalize), .tp_vectorcall = (vectorcall), .tp_watched = 0
#elif PY_VERSION_HEX >= 0x03090000
#define RI_TYPE_FIELDS_FROM_FINALIZE(finalize, vectorcall) .tp_finalize = (finalize), .tp_vectorcall = (vectorcall)
#elif PY_VERSION_HEX >= 0x03080000
#define RI_TYPE_FIELDS_FROM_FINALIZE(finalize, vectorcall)                                                             \
    .tp_finalize = (finalize), .tp_vectorcall = (vectorcall), .tp_print = nullptr
#else
#define RI_TYPE_FIELDS_FROM_FINALIZE(finalize, vectorcall) .tp_finalize = (finalize)
#endif

// Around a type object's definition: 3.8 marks its tp_print deprecated, and clang reports the
// designator that RI_TYPE_FIELDS_FROM_FINALIZE gives it (GCC's missing-field check needs it there).
#if PY_VERSION_HEX >= 0x03080000 && PY_VERSION_HEX < 0x03090000
#define RI_TYPE_DEFINITION_BEGIN                                                                                       \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define RI_TYPE_DEFINITION_END _Pragma("GCC diagnostic pop")
#else
#define RI_TYPE_DEFINITION_BEGIN
#define RI_TYPE_DEFINITION_END
#endif

// Calls through vectorcall, from 3.8: the host calls an object of a type with the vectorcall flag
// through the entry its instance holds at the type's tp_vectorcall_offset, with the arguments in
// an array and the keyword names in a tuple. With the method-descriptor flag, the host also calls
// `obj.method(args)` as the function with `obj` first, without a bound method. On 3.7 the flags are
// none, an object has no entry and calls come through tp_call.
using HostVectorcall = PyObject *(*)(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames);

#if PY_VERSION_HEX >= 0x03090000
static constexpr unsigned long kHostVectorcallFlags = Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
#elif PY_VERSION_HEX >= 0x03080000
static constexpr unsigned long kHostVectorcallFlags = _Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
#else
static constexpr unsigned long kHostVectorcallFlags = 0;
#endif

// The member of an instance record that holds its vectorcall entry, declared as
// `RI_VECTORCALL_MEMBER(name);`; on 3.7 the declaration declares nothing.
#if PY_VERSION_HEX >= 0x03080000
#define RI_VECTORCALL_MEMBER(name) HostVectorcall name
#else
#define RI_VECTORCALL_MEMBER(name) static_assert(true, "no vectorcall entry before 3.8")
#endif

// Sets a new instance's vectorcall entry (a record with the member `vectorcall`); nothing on 3.7.
template <class Record>
static inline void host_set_vectorcall(Record *record, HostVectorcall entry) noexcept {
#if PY_VERSION_HEX >= 0x03080000
    record->vectorcall = entry;
#else
    (void)record;
    (void)entry;
#endif
}

// The count of positional arguments of a vectorcall, without the flag bits.
static inline Py_ssize_t host_vectorcall_nargs(size_t nargsf) noexcept {
    return static_cast<Py_ssize_t>(nargsf & ~(static_cast<size_t>(1) << (8 * sizeof(size_t) - 1)));
}

// Whether the host has checked that every keyword name of a vectorcall made from a keyword
// dictionary is text: from 3.9; 3.8's conversion passes any key through.
static constexpr bool kHostChecksKeywordNames = PY_VERSION_HEX >= 0x03090000;

// Whether the host's lookups in a frame's globals, when it makes a frame, keep the pending
// exception aside themselves (3.7's dictionary lookup does); from 3.8 they run with it pending.
static constexpr bool kHostFrameLookupsKeepPendingException = PY_VERSION_HEX < 0x03080000;

// Whether the host's message for a missing attribute names the object's type at the time of the
// error (from 3.12), not the type that the lookup began with: code that the lookup ran can have
// re-typed the object meanwhile.
static constexpr bool kHostNamesTheTypeAtTheError = PY_VERSION_HEX >= 0x030C0000;
