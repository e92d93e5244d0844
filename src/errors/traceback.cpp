// add_traceback_entry: one frame per failure, carrying the source path, the function's full name
// and the source line; its code object comes from the code-object cache.
#include "errors.h"

namespace {
ErrorContext g_error_context;
}

// The build source that the build joins from the room files, as named from the project root.
static constexpr const char kBuildSourcePath[] = "build/" RI_MODULE_PATH ".cpp";

// A new code object named for the location; null with the creation's error pending.
static PyCodeObject *entry_code_new(const char *function_name, int build_line, int source_line, const char *file_name,
                                    bool with_build_line) noexcept {
    if (!with_build_line)
        return PyCode_NewEmpty(file_name, function_name, source_line);
    Ref text = Ref::steal(PyUnicode_FromFormat("%s (%s:%d)", function_name, kBuildSourcePath, build_line));
    if (!text)
        return nullptr;
    const char *name = PyUnicode_AsUTF8(text.get());
    if (name == nullptr)
        return nullptr;
    return PyCode_NewEmpty(file_name, name, source_line);
}

// The entry's frame, or null. Making it looks names up in the module's own dictionary, which any
// code can fill, and a key's comparison there can run code: where the host runs that lookup with
// the failure's exception pending, the exception is held apart meanwhile. When the frame cannot be
// made, the failure's exception stands, without the entry, as where the host keeps it itself.
static PyFrameObject *entry_frame_new(PyThreadState *tstate, PyCodeObject *code, PyObject *globals) noexcept {
    if constexpr (kHostFrameLookupsKeepPendingException) {
        return PyFrame_New(tstate, code, globals, nullptr);
    } else {
        SavedException saved = take_pending_exception(tstate);
        PyFrameObject *frame = PyFrame_New(tstate, code, globals, nullptr);
        restore_pending_exception(tstate, saved);  // releases the frame's error, if any
        return frame;
    }
}

// Where threads run at once: the entry's code object under the key, from the cache or made and
// cached, with a reference of the caller's own, or null with the pending exception kept and the
// creation's error dropped. The cache's lock is held for the search and for the insertion, not
// while the code object is made (which can run code).
[[maybe_unused]] static PyCodeObject *shared_entry_code(ErrorContext &context, PyThreadState *tstate,
                                                        const char *function_name, int build_line, int source_line,
                                                        bool with_build_line) noexcept {
    int key = with_build_line ? -build_line : source_line;
    host_lock(context.lock);
    PyCodeObject *code = code_cache_find(context.code_cache, key);
    // Taken under the lock: another thread's insertion under the same key releases the one it replaces.
    if (code != nullptr)
        Py_INCREF(code);
    host_unlock(context.lock);
    if (code != nullptr)
        return code;
    SavedException saved = take_pending_exception(tstate);
    code = entry_code_new(function_name, build_line, source_line, context.source_path, with_build_line);
    if (code == nullptr) {
        release_saved_exception(saved);
        return nullptr;
    }
    restore_pending_exception(tstate, saved);
    // Releasing a replaced code object of ours runs no interpreted code (it has no finaliser).
    host_lock(context.lock);
    code_cache_insert(context.code_cache, key, code);
    host_unlock(context.lock);
    return code;
}

// The entry itself: a frame of the code object (whose reference this takes) in the globals, at the
// line, added to the pending exception's traceback.
static void add_entry_of_code(PyThreadState *tstate, PyCodeObject *code, PyObject *globals, int source_line) noexcept {
    PyFrameObject *frame = entry_frame_new(tstate, code, globals);
    if (frame == nullptr) {
        Py_DECREF(code);
        return;
    }
    host_frame_set_line(frame, source_line);
    (void)PyTraceBack_Here(frame);
    Py_DECREF(code);
    Py_DECREF(frame);
}

// Where threads run at once: add_traceback_entry with what a later execution can replace (the
// globals, the runtime-support module) taken under the context's lock with references of the
// entry's own, and the code-object cache under the same lock.
[[maybe_unused]] static void add_shared_traceback_entry(const char *function_name, int build_line,
                                                        int source_line) noexcept {
    ErrorContext &context = g_error_context;
    PyThreadState *tstate = host_thread_state();
    host_lock(context.lock);
    Ref globals = Ref::borrow(context.globals);
    Ref runtime = Ref::borrow(context.runtime);
    host_unlock(context.lock);
    bool with_build_line = build_line_switch_on(context, runtime.get(), tstate);
    PyCodeObject *code = shared_entry_code(context, tstate, function_name, build_line, source_line, with_build_line);
    if (code == nullptr)
        return;
    add_entry_of_code(tstate, code, globals.get(), source_line);
}

static void add_traceback_entry(const char *function_name, int build_line, int source_line) noexcept {
    if constexpr (kHostRunsThreadsAtOnce)
        return add_shared_traceback_entry(function_name, build_line, source_line);
    ErrorContext &context = g_error_context;
    PyThreadState *tstate = host_thread_state();
    bool with_build_line = build_line_switch_on(context, nullptr, tstate);
    int key = with_build_line ? -build_line : source_line;
    PyCodeObject *code = code_cache_find(context.code_cache, key);
    if (code != nullptr) {
        Py_INCREF(code);
    } else {
        SavedException saved = take_pending_exception(tstate);
        code = entry_code_new(function_name, build_line, source_line, context.source_path, with_build_line);
        if (code == nullptr) {
            release_saved_exception(saved);
            return;
        }
        restore_pending_exception(tstate, saved);
        code_cache_insert(context.code_cache, key, code);
    }
    add_entry_of_code(tstate, code, context.globals, source_line);
}
