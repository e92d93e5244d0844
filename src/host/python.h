// The interpreter's C interface, as every file of the module sees it.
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
