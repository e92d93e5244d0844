// The host room: what every room takes from the interpreter. Its header is its whole interface.
//
// - The interpreter's 3.7 C interface and the module's branch and attribute hints.
// - Ref, the owning object reference; moved(); replace_field().
// - Names, the interned names that execution makes (module/names.cpp), and stored_hash().
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>
#include <structmember.h>

#include <string.h>

#if PY_VERSION_HEX < 0x03070000 || PY_VERSION_HEX >= 0x03080000
#error "this module is written against the CPython 3.7 interface"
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

// Replaces a process-wide field's reference with a new one, releasing the old.
static inline void replace_field(PyObject *&field, PyObject *value) noexcept {
    PyObject *old = field;
    field = value;
    Py_XDECREF(old);
}

// ---------------------------------------------------------------------------
// The interned names: every name the module uses, made and hashed once by execution, which owns
// the table that makes them. Each non-null field holds one reference of its own.

struct Names {
    PyObject *RouteInfo;
    PyObject *qualname_init;
    PyObject *qualname_add;
    PyObject *qualname_get;
    PyObject *add_gke_export_routes;
    PyObject *append;
    PyObject *cline_in_traceback;
    PyObject *module_name;
    PyObject *source_path;  // not interned
    PyObject *get_gke_export_routes;
    PyObject *gke_export_routes;
    PyObject *init;
    PyObject *dunder_module;
    PyObject *dunder_qualname;
    PyObject *route;
    PyObject *self;
    PyObject *dunder_test;
};

// C++ cannot declare a static variable without defining it; a variable of the unnamed namespace
// has the same internal linkage and can be declared here and defined in one file.
namespace {
extern Names g_names;  // defined in module/names.cpp
}

// The hash that the name table stored in a name when it was made.
static inline Py_hash_t stored_hash(PyObject *name) noexcept { return reinterpret_cast<PyASCIIObject *>(name)->hash; }
