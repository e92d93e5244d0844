// The host room: what every room takes from the interpreter. Its header is its whole interface.
//
// - The interpreter's C interface (CPython 3.7 to 3.13, and 3.13's free-threaded build) and the
//   module's branch and attribute hints.
// - The operations whose form differs between those versions, or between the builds with the global
//   lock and the one without it; no other room tests a version or the build.
// - Ref, the owning object reference; moved().
// - stored_hash(), the hash that an interned name carries.
// - The module's names and paths, composed from one definition of the package and the module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>
#include <structmember.h>
#if PY_VERSION_HEX >= 0x030B0000
#include <opcode.h>
#endif

#include <string.h>

#if PY_VERSION_HEX < 0x03070000 || PY_VERSION_HEX >= 0x030E0000
#error "this module is written against the CPython 3.7 to 3.13 interfaces"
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
#elif PY_VERSION_HEX >= 0x03090000
    tstate->recursion_depth--;
#else
    // As the host's own leave: below its low-water mark the thread is no longer handling an
    // overflow, whose extra calls the host would otherwise still grant, and then end the process.
    if (_Py_MakeEndRecCheck(tstate->recursion_depth))
        tstate->overflowed = 0;
#endif
}

// Raises RecursionError with the message, for a nested call that the count refuses. From 3.12 the
// host makes the exception's instance at once, through calls that the same count guards: as for
// its own message, it grants itself the headroom that handling the overflow needs.
static inline void host_raise_recursion_error(PyThreadState *tstate, const char *message) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    tstate->recursion_headroom++;
    PyErr_SetString(PyExc_RecursionError, message);
    tstate->recursion_headroom--;
#else
    (void)tstate;
    PyErr_SetString(PyExc_RecursionError, message);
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

// Whether an exception is pending in the thread: PyErr_Occurred's test, without its lookup of the
// thread state.
static inline bool host_error_pending(PyThreadState *tstate) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return tstate->current_exception != nullptr;
#else
    return tstate->curexc_type != nullptr;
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

// The byte code of the methods' code objects from 3.11, where the host makes its own byte code from
// every code object's and would run on past an empty one: the host's own for its empty code objects
// (PyCode_NewEmpty's), which raises AssertionError and needs a stack of one value. Up to 3.10 the
// byte code stays empty: the host's loop stops at once there with a SystemError (unknown opcode).
#if PY_VERSION_HEX >= 0x030B0000
static constexpr unsigned char kHostRaisingByteCode[] = {RESUME, 0, LOAD_ASSERTION_ERROR, 0, RAISE_VARARGS, 1};
#endif

// A code object for a function of positional parameters only, whose names, file and first line are
// what introspection and the host's messages read; up to 3.10 it has no byte code. From 3.11 a code
// object also has a qualified name and an exception table (empty here), and the byte code above.
// Null with the error pending.
static inline PyCodeObject *host_code_new(int param_count, int flags, PyObject *varnames, PyObject *file_name,
                                          PyObject *name, PyObject *qualname, int first_line, PyObject *empty_bytes,
                                          PyObject *empty_tuple) noexcept {
#if PY_VERSION_HEX >= 0x030B0000
    // The host keeps a copy of the byte code, not this object.
    Ref code = Ref::steal(
        PyBytes_FromStringAndSize(reinterpret_cast<const char *>(kHostRaisingByteCode), sizeof kHostRaisingByteCode));
    if (!code)
        return nullptr;
#endif
#if PY_VERSION_HEX >= 0x030C0000
    return PyUnstable_Code_New(param_count, 0, param_count, 1, flags, code.get(), empty_tuple, empty_tuple, varnames,
                               empty_tuple, empty_tuple, file_name, name, qualname, first_line, empty_bytes,
                               empty_bytes);
#elif PY_VERSION_HEX >= 0x030B0000
    return PyCode_New(param_count, 0, param_count, 1, flags, code.get(), empty_tuple, empty_tuple, varnames,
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
// 3.8 marks its tp_print deprecated, which clang reports at a designated initialiser (GCC does not).
#if defined(__clang__)
#define RI_TYPE_FIELD_TP_PRINT_38                                                                                      \
    _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wdeprecated-declarations\"").tp_print =      \
        nullptr _Pragma("clang diagnostic pop")
#else
#define RI_TYPE_FIELD_TP_PRINT_38 .tp_print = nullptr
#endif
#define RI_TYPE_FIELDS_FROM_FINALIZE(finalize, vectorcall)                                                             \
    .tp_finalize = (finalize), .tp_vectorcall = (vectorcall), RI_TYPE_FIELD_TP_PRINT_38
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

// Whether the host's compiler gives each class statement's namespace `__firstlineno__`, the line of
// the statement, and `__static_attributes__`, the names that its methods assign as attributes of
// self (from 3.13): a class made by a call of type has them only when its namespace does.
static constexpr bool kHostClassesRecordTheirSource = PY_VERSION_HEX >= 0x030D0000;

// Whether the host's message for a missing attribute names the object's type at the time of the
// error (from 3.12, but not in the free-threaded build), not the type that the lookup began with:
// code that the lookup ran can have re-typed the object meanwhile.
#if defined(Py_GIL_DISABLED)
static constexpr bool kHostNamesTheTypeAtTheError = false;
#else
static constexpr bool kHostNamesTheTypeAtTheError = PY_VERSION_HEX >= 0x030C0000;
#endif

// Whether the module keeps, for each type, the C method that `append` finds there, checked by the
// type's version tag (from 3.11, where the host's specialised instructions keep the same for the
// pure class's `append`); up to 3.10 every append to such a target looks the method up. Not where
// threads run at once: an entry is four words that another thread may be writing, and the function
// it holds is borrowed from a type that another thread may change.
#if defined(Py_GIL_DISABLED)
static constexpr bool kHostCachesTypeMethods = false;
#else
static constexpr bool kHostCachesTypeMethods = PY_VERSION_HEX >= 0x030B0000;
#endif

// The type's version tag: a number that the host gives a type when it first caches one of its
// lookups, that no other type or state of this type ever has, and that it sets to 0 whenever the
// type or one of its bases changes (the next lookup gives it a new one). 0: none is valid now.
static inline unsigned int host_type_version(PyTypeObject *type) noexcept { return type->tp_version_tag; }

// Whether reading the instance's dictionary pointer (_PyObject_GetDictPtr) makes nothing. From
// 3.11 an instance that object's own tp_new made keeps its attributes inline, beside the object,
// until something asks for its dictionary; asking makes it and slows every later read. 3.13 marks
// the types of such instances. On 3.11 and 3.12 an instance is made by its type's tp_new, or by
// object's through a `__new__` of its class, which the host allows only where the nearest base
// without such a `__new__` has object's: so the types whose instances may keep them inline are those
// where object's tp_new is the type's or a base's, up to the first base that is not a heap type the
// program can change (a class statement's). A type counted so wrongly costs the caller a slower
// read, never a dictionary.
static inline bool host_dict_pointer_makes_nothing(PyTypeObject *type) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return (type->tp_flags & Py_TPFLAGS_INLINE_VALUES) == 0;
#elif PY_VERSION_HEX >= 0x030B0000
    if ((type->tp_flags & Py_TPFLAGS_MANAGED_DICT) == 0)
        return true;
    for (PyTypeObject *base = type;; base = base->tp_base) {
        if (base->tp_new == PyBaseObject_Type.tp_new)
            return false;
        if ((base->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0 || (base->tp_flags & Py_TPFLAGS_IMMUTABLETYPE) != 0)
            return true;
    }
#else
    (void)type;
    return true;
#endif
}

// Whether the dictionary pointer of every instance of the type lies at the same distance from the
// object: where tp_dictoffset is positive, and, from 3.11, where the host manages the dictionary
// (it keeps the pointer at a fixed place in front of the object). A negative tp_dictoffset counts
// from the end of an object of variable size.
static inline bool host_dict_pointer_is_fixed(PyTypeObject *type) noexcept {
#if PY_VERSION_HEX >= 0x030B0000
    if (type->tp_flags & Py_TPFLAGS_MANAGED_DICT)
        return true;
#endif
    return type->tp_dictoffset > 0;
}

// Reads the attribute `name` of an object whose type has the generic attribute read, as the host's
// own method calls do: the instance's attributes read where they are, inline ones included, so that
// nothing is made. 1: *method is what the type holds, a method to call with the object first (the
// instance has no attribute of that name, and nothing was bound); 0: *method is the value, or null
// with the error pending. On 3.11 and 3.12 the host's method lookup does this; from 3.13 that lookup
// is internal, and the generic attribute read stands in, which binds a plain method.
static inline int host_read_method(PyObject *obj, PyObject *name, PyObject **method) noexcept {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030D0000
    return _PyObject_GetMethod(obj, name, method);
#else
    *method = PyObject_GenericGetAttr(obj, name);
    return 0;
#endif
}

// ---------------------------------------------------------------------------
// Threads at once: the free-threaded build (3.13t) has no global lock, and threads run the module's
// code at the same time. Each operation below is what keeps one kind of shared state sound there,
// by the host's own tools; with the global lock it is the plain form, which that lock already
// makes sound, so that those builds compile to what they did before.

// Whether threads run the module's code at one time.
#if defined(Py_GIL_DISABLED)
static constexpr bool kHostRunsThreadsAtOnce = true;
#else
static constexpr bool kHostRunsThreadsAtOnce = false;
#endif

// The module slot that tells the free-threaded host that the module needs no global lock (without
// it, the import turns the lock back on); written as the last slots of the module's table. 3.13's
// builds with the lock accept it and ignore it; earlier versions have no such slot.
#if PY_VERSION_HEX >= 0x030D0000
#define RI_HOST_GIL_SLOT {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#else
#define RI_HOST_GIL_SLOT
#endif

// A lock of state that is not an object: the host's one-byte mutex where threads run at once, and
// nothing where the global lock already serialises the module's code. Zero-initialised; a thread
// that waits for it lets the host's other threads (and its collector) go on. Not re-entrant: the
// code between taking and giving it back runs no interpreted code.
struct HostLock {
#if defined(Py_GIL_DISABLED)
    PyMutex mutex;
#endif
};

static inline void host_lock(HostLock &lock) noexcept {
#if defined(Py_GIL_DISABLED)
    PyMutex_Lock(&lock.mutex);
#else
    (void)lock;
#endif
}

static inline void host_unlock(HostLock &lock) noexcept {
#if defined(Py_GIL_DISABLED)
    PyMutex_Unlock(&lock.mutex);
#else
    (void)lock;
#endif
}

// An object's own lock around a short stretch of C code, as the host's own methods take it (a
// list's append, a dictionary's walk): `RI_BEGIN_OBJECT_SECTION(obj); ... RI_END_OBJECT_SECTION();`.
// The host suspends it while the thread blocks; with the global lock it is a plain block.
#if defined(Py_GIL_DISABLED)
#define RI_BEGIN_OBJECT_SECTION(obj) Py_BEGIN_CRITICAL_SECTION(obj)
#define RI_END_OBJECT_SECTION() Py_END_CRITICAL_SECTION()
#else
#define RI_BEGIN_OBJECT_SECTION(obj)                                                                                   \
    {                                                                                                                  \
        (void)(obj)
#define RI_END_OBJECT_SECTION() }
#endif

// Stores a new last item of a list whose block has room for it, and the list's new size; the
// caller holds the list's own lock. Where threads run at once, readers that take no lock (the
// host's item reads) must find the item stored before the size that shows it, as the host's own
// append stores them.
static inline void host_list_store_last(PyListObject *list, Py_ssize_t length, PyObject *item) noexcept {
#if defined(Py_GIL_DISABLED)
    _Py_atomic_store_ptr_release(&list->ob_item[length], item);
#else
    list->ob_item[length] = item;
#endif
    host_list_set_size(list, length + 1);
}

// A pointer field that other threads may read or swap at the same time: read whole, and swapped
// only when it holds `expected` (giving what it held, which is `expected` when it was swapped).
static inline PyObject *host_load(PyObject *const &field) noexcept {
#if defined(Py_GIL_DISABLED)
    return static_cast<PyObject *>(_Py_atomic_load_ptr(&field));
#else
    return field;
#endif
}

static inline PyObject *host_exchange_if(PyObject *&field, PyObject *expected, PyObject *desired) noexcept {
#if defined(Py_GIL_DISABLED)
    (void)_Py_atomic_compare_exchange_ptr(&field, &expected, desired);
    return expected;
#else
    PyObject *held = field;
    if (held == expected)
        field = desired;
    return held;
#endif
}

// A text object's cached hash, or -1 when the host has not computed it yet; another thread may be
// storing it at that moment (the value it stores is final).
static inline Py_hash_t host_text_cached_hash(PyObject *text) noexcept {
#if defined(Py_GIL_DISABLED)
    return _Py_atomic_load_ssize_relaxed(&reinterpret_cast<PyASCIIObject *>(text)->hash);
#else
    return reinterpret_cast<PyASCIIObject *>(text)->hash;
#endif
}

// The thread state's id, which no other thread state of the process has had: a later thread
// state can have the address of one that is gone, never its id.
static inline uint64_t host_thread_state_id(PyThreadState *tstate) noexcept { return tstate->id; }

// The running thread's own dictionary (PyThreadState_GetDict's) when it has been made, else null;
// borrowed, and nothing is made.
static inline PyObject *host_thread_dict_if_made(PyThreadState *tstate) noexcept { return tstate->dict; }

// The lookups below give a reference of the caller's own. Where threads run at once, the host's
// borrowed results can be freed by another thread before the caller uses them, and taking a
// reference after the lookup is too late: there the host's own strong-reference forms are used.

// The value under a key whose hash is cached (an interned name); null when absent, with an error
// pending when the lookup failed (a key's comparison raised).
static inline Ref host_dict_lookup(PyObject *dict, PyObject *key) noexcept {
#if defined(Py_GIL_DISABLED)
    PyObject *value = nullptr;
    (void)PyDict_GetItemRef(dict, key, &value);
    return Ref::steal(value);
#else
    return Ref::borrow(_PyDict_GetItem_KnownHash(dict, key, stored_hash(key)));
#endif
}

// Whether the dictionary has the text key: 1, 0, or -1 with the error pending.
static inline int host_dict_has_string_key(PyObject *dict, const char *key) noexcept {
#if defined(Py_GIL_DISABLED)
    PyObject *value = nullptr;
    int found = PyDict_GetItemStringRef(dict, key, &value);
    Py_XDECREF(value);
    return found;
#else
    return PyDict_GetItemString(dict, key) != nullptr ? 1 : 0;
#endif
}

// The name's value in the type or its bases, without a get call; null when absent (no error).
static inline Ref host_type_lookup(PyTypeObject *type, PyObject *name) noexcept {
#if defined(Py_GIL_DISABLED)
    return Ref::steal(_PyType_LookupRef(type, name));
#else
    return Ref::borrow(_PyType_Lookup(type, name));
#endif
}

// The object's attribute dictionary, or null when it has none (no error). Where threads run at
// once, another thread can replace the dictionary (`obj.__dict__ = ...`) and free the old one: the
// host's getter takes the reference under the object's own lock.
static inline Ref host_instance_dict(PyObject *obj) noexcept {
    PyObject **dict_ptr = _PyObject_GetDictPtr(obj);
#if defined(Py_GIL_DISABLED)
    if (dict_ptr == nullptr || _Py_atomic_load_ptr_relaxed(dict_ptr) == nullptr)
        return Ref();
    Ref dict = Ref::steal(PyObject_GenericGetDict(obj, nullptr));
    if (!dict)
        PyErr_Clear();
    return dict;
#else
    if (dict_ptr == nullptr || *dict_ptr == nullptr)
        return Ref();
    return Ref::borrow(*dict_ptr);
#endif
}

// The module of that name in sys.modules, made and entered when missing; null with the error pending.
static inline Ref host_import_add_module(const char *name) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Ref::steal(PyImport_AddModuleRef(name));
#else
    return Ref::borrow(PyImport_AddModule(name));
#endif
}
