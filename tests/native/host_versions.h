// What the native tests do with the interpreter whose form differs between CPython 3.7 and 3.13,
// each as a named operation, as the host room does for the module: starting the embedded
// interpreter, the parts of a saved exception, a frame's code object and globals, and text objects
// not yet made ready.
//
// Included by embedded_python.h, after the build source or the host room (SavedException).
#pragma once

#include <Python.h>
#include <frameobject.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <wchar.h>

namespace routeinfo_test {

// Starts the embedded interpreter without installing signal handlers, with `program` (or null) as
// its program name, from which it finds its standard library (and sys.executable names it). Up to
// 3.10 the name is set before Py_InitializeEx; from 3.11, where that setter is deprecated, it is a
// field of the start-up configuration. False, with the reason printed, when the start failed.
inline bool host_embed_start(const char *program) {
#if PY_VERSION_HEX >= 0x030B0000
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    PyStatus status =
        program != nullptr ? PyConfig_SetBytesString(&config, &config.program_name, program) : PyStatus_Ok();
    if (!PyStatus_Exception(status)) {
        status = Py_InitializeFromConfig(&config);
    }
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        fprintf(stderr, "the embedded interpreter did not start: %s\n",
                status.err_msg != nullptr ? status.err_msg : "(no message)");
        return false;
    }
#else
    if (program != nullptr) {
        // The interpreter keeps the pointer: the decoded name lives as long as the process.
        static wchar_t *name = Py_DecodeLocale(program, nullptr);
        if (name != nullptr) {
            Py_SetProgramName(name);
        }
    }
    Py_InitializeEx(0);
#endif
    return Py_IsInitialized() != 0;
}

// The parts of an exception taken with take_pending_exception, borrowed: from 3.12 the one object
// is the value, which carries its type and traceback; earlier versions keep the three apart.
inline PyObject *saved_type(const SavedException &saved) {
#if PY_VERSION_HEX >= 0x030C0000
    return saved.exception != nullptr ? reinterpret_cast<PyObject *>(Py_TYPE(saved.exception)) : nullptr;
#else
    return saved.type;
#endif
}

inline PyObject *saved_value(const SavedException &saved) {
#if PY_VERSION_HEX >= 0x030C0000
    return saved.exception;
#else
    return saved.value;
#endif
}

inline PyObject *saved_traceback(const SavedException &saved) {
#if PY_VERSION_HEX >= 0x030C0000
    return saved.exception != nullptr ? reinterpret_cast<PyBaseExceptionObject *>(saved.exception)->traceback : nullptr;
#else
    return saved.traceback;
#endif
}

// A frame's code object and globals, borrowed from the frame: its fields up to 3.10; from 3.11 the
// frame's record is opaque and its accessors hand out new references, which the frame outlives.
inline PyCodeObject *frame_code(PyFrameObject *frame) {
#if PY_VERSION_HEX >= 0x030B0000
    PyCodeObject *code = PyFrame_GetCode(frame);
    Py_DECREF(code);
    return code;
#else
    return frame->f_code;
#endif
}

inline PyObject *frame_globals(PyFrameObject *frame) {
#if PY_VERSION_HEX >= 0x030B0000
    PyObject *globals = PyFrame_GetGlobals(frame);
    Py_DECREF(globals);
    return globals;
#else
    return frame->f_globals;
#endif
}

// Whether a text object can exist before it is made ready (its legacy wide-character form): up to
// 3.11. From 3.12 every text object is ready when it exists, and the tests of the unready state skip.
constexpr bool kHostHasUnreadyText = PY_VERSION_HEX < 0x030C0000;
constexpr const char kNoUnreadyText[] = "from CPython 3.12 no text object exists before it is ready "
                                        "(the unready state is tested under 3.7 to 3.11)";

// A new text object in the legacy representation, not made ready: only its wide-character buffer
// holds the text until the host makes it ready. Null (a failure of the test) where there is none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline PyObject *unready_text(const wchar_t *text) {
#if PY_VERSION_HEX >= 0x030C0000
    (void)text;
    ADD_FAILURE() << kNoUnreadyText;
    return nullptr;
#else
    Py_ssize_t length = static_cast<Py_ssize_t>(wcslen(text));
    PyObject *obj = PyUnicode_FromUnicode(nullptr, length);
    EXPECT_NE(obj, nullptr);
    if (obj == nullptr) {
        return nullptr;
    }
    Py_UNICODE *buffer = PyUnicode_AS_UNICODE(obj);
    for (Py_ssize_t i = 0; i < length; i++)
        buffer[i] = text[i];
    EXPECT_FALSE(PyUnicode_IS_READY(obj));
    return obj;
#endif
}
#pragma GCC diagnostic pop

}  // namespace routeinfo_test
