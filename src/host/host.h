// The host room: what every room takes from the interpreter. Its header is its whole interface.
//
// - The interpreter's 3.7 C interface and the module's branch and attribute hints.
// - Ref, the owning object reference; moved().
// - stored_hash(), the hash that an interned name carries.
// - The module's names and paths, composed from one definition of the package and the module.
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

// The hash that an interned name carries: the name table hashes every name when it makes it.
static inline Py_hash_t stored_hash(PyObject *name) noexcept { return reinterpret_cast<PyASCIIObject *>(name)->hash; }

// ---------------------------------------------------------------------------
// The module's names and paths. The package's parts are joined by a dot in names and by a slash
// in paths; everything else is composed from these by joining string literals.
#define RI_PACKAGE_PARTS(separator) "tavro_gcp" separator "res"
#define RI_MODULE_NAME "RouteInfo"  // the module's own name, the last part of its full name
#define RI_MODULE_FULL_NAME RI_PACKAGE_PARTS(".") "." RI_MODULE_NAME
#define RI_MODULE_PATH RI_PACKAGE_PARTS("/") "/" RI_MODULE_NAME  // without a suffix
#define RI_SOURCE_PATH RI_MODULE_PATH ".py"                      // the class's Python source
