// The errors room: traceback entries for the module's failures. It reads nothing of the rooms
// above it; execution hands it what it needs through ErrorContext.
#pragma once

#include "../host/host.h"

// ---------------------------------------------------------------------------
// What other rooms may use.

// The code-object cache: code objects of earlier entries, sorted by key (code_cache.cpp).
struct CodeCacheEntry {
    PyCodeObject *code_object;
    int code_line;  // the source line, or the negated build line when the switch was on
};

struct CodeCache {
    int count;
    int max_count;
    CodeCacheEntry *entries;
};

// What the entries need from execution, which fills the first five fields before the first failure
// that it records; each object field holds one reference of its own. The cache starts empty.
// Where threads run at once, the lock guards the cache and the two fields that a later execution
// can replace (globals, runtime): an entry takes them with references of its own under it.
struct ErrorContext {
    const char *source_path;  // the file of every entry
    PyObject *globals;        // the globals of every entry's frame: the module's dictionary
    PyObject *runtime;        // the runtime-support module, which holds the build-line switch
    PyObject *switch_name;    // the switch's attribute name, interned and hashed
    PyObject *reader_key;     // the mark of a thread reading the switch, in its own state's dictionary
    CodeCache code_cache;
    HostLock lock;
};

// C++ cannot declare a static variable without defining it; a variable of the unnamed namespace
// has the same internal linkage and can be declared here and defined in one file. The records of
// the rooms above are declared the same way.
namespace {
extern ErrorContext g_error_context;  // defined in traceback.cpp
}

// Adds one entry for the failure just raised to the pending exception's traceback, named for the
// function and placed at the source line; with the switch on, the name gives the build line too.
RI_COLD static void add_traceback_entry(const char *function_name, int build_line, int source_line) noexcept;

// ---------------------------------------------------------------------------
// Within the room.

// A borrowed code object cached under the key, or null.
static PyCodeObject *code_cache_find(const CodeCache &cache, int key) noexcept;
// Caches the code object under the key; a failed allocation stores nothing and raises nothing.
static void code_cache_insert(CodeCache &cache, int key, PyCodeObject *code) noexcept;

// Whether entries name the build line. The pending exception is kept, and every error of the read
// dropped, but an interrupt or an exit (an exception that is not an Exception), which replaces it.
// Where threads run at once, the switch is read through the runtime-support module that the caller
// holds (held_runtime), else through the context's.
static bool build_line_switch_on(const ErrorContext &context, PyObject *held_runtime, PyThreadState *tstate) noexcept;
