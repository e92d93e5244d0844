// An owning object reference: released on every path, moved but never copied.
#pragma once

#include "python.h"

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
