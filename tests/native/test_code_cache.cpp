// The code-object cache of traceback entries, alone and through add_traceback_entry, with
// allocation failures from a host allocator that fails chosen requests (FailingAllocator).
//
// Only the host and errors rooms are built in: the fixture fills the error context that execution
// would fill, with a runtime-support module and globals of its own.
#include "../../src/errors/errors.h"
#include "../../src/errors/code_cache.cpp"
#include "../../src/errors/build_line_switch.cpp"
#include "../../src/errors/traceback.cpp"
#include "embedded_python.h"

#include <algorithm>
#include <random>
#include <vector>

namespace {

using routeinfo_test::FailingAllocator;
using routeinfo_test::FaultPlan;
using routeinfo_test::PythonTest;

constexpr const char kAddFullName[] = "tavro_gcp.res.RouteInfo.RouteInfo.add_gke_export_routes";

// ---------------------------------------------------------------------------
// What execution would hand the errors room, filled once per process.

constexpr const char kSourcePath[] = "tavro_gcp/res/RouteInfo.py";

::testing::AssertionResult fill_error_context() {
    ErrorContext &context = g_error_context;
    // A non-null runtime marks the context as filled, so later tests in the process reuse the same
    // module, globals dict and switch name. These references are kept for the life of the process;
    // resetting the cache between tests leaves them alone.
    if (context.runtime != nullptr) {
        return ::testing::AssertionSuccess();
    }
    context.source_path = kSourcePath;
    context.globals = PyDict_New();
    context.runtime = PyModule_New("_tavro_runtime");
    context.switch_name = PyUnicode_InternFromString("cline_in_traceback");
    // Hashing a str stores the hash inside the string object, so after this call the interned
    // switch name already carries its hash.
    if (context.globals == nullptr || context.runtime == nullptr || context.switch_name == nullptr ||
        PyObject_Hash(context.switch_name) == -1) {
        PyErr_Print();
        return ::testing::AssertionFailure() << "filling the error context failed";
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------

CodeCache &cache() { return g_error_context.code_cache; }

// Reads the entries before freeing them, since each holds a reference that would leak otherwise.
// Only the first `count` slots are filled; the rest of the `max_count` slots must not be touched.
// With an empty cache the loop does nothing and PyMem_Free accepts the null pointer. Clearing the
// struct last keeps the next insert from using the freed array.
void reset_code_cache() {
    for (int i = 0; i < cache().count; i++) {
        Py_DECREF(cache().entries[i].code_object);
    }
    PyMem_Free(cache().entries);
    cache() = CodeCache{};
}

// A new code object, held by the test.
Ref new_code(int line) {
    Ref code =
        Ref::steal(reinterpret_cast<PyObject *>(PyCode_NewEmpty("cache_test.py", "cached", line > 0 ? line : 1)));
    EXPECT_TRUE(code);
    return code;
}

// Gives a borrowed pointer: it stays valid only while the Ref, or another holder such as the
// cache, keeps the object alive.
PyCodeObject *as_code(const Ref &code) { return reinterpret_cast<PyCodeObject *>(code.get()); }

// Copies the keys in array order, without sorting, so that callers can check the order the cache
// itself keeps.
std::vector<int> cached_keys() {
    std::vector<int> keys;
    for (int i = 0; i < cache().count; i++) {
        keys.push_back(cache().entries[i].code_line);
    }
    return keys;
}

// Looks for the first neighbouring pair that does not rise. Equal neighbours count as such a pair,
// so {1, 2, 2} gives false; an empty or one-element list gives true.
bool strictly_increasing(const std::vector<int> &keys) {
    return std::adjacent_find(keys.begin(), keys.end(), [](int a, int b) { return a >= b; }) == keys.end();
}

// Sets a pending exception whose parts the test can compare afterwards; the test holds a
// reference to the value besides the pending one.
struct PendingError {
    // Borrowed; the exception classes used here are held by the interpreter.
    PyObject *type;
    Ref value;
};

// After this call the value has two references, one in the thread state and one in the returned
// struct. The second keeps the address valid for comparison even when the pending exception is
// replaced.
PendingError raise_value_error() {
    Ref value = Ref::steal(PyObject_CallFunction(PyExc_ValueError, "s", "the failure"));
    EXPECT_TRUE(value);
    PyErr_SetObject(PyExc_ValueError, value.get());
    return {PyExc_ValueError, moved(value)};
}

// The pending exception's type, value and traceback, taken out of the thread state (from 3.12 the
// host keeps the one exception object, whose type and traceback the test reads); the test
// releases them with release_taken.
struct TakenError {
    PyObject *type;
    PyObject *value;
    PyObject *traceback;
};

TakenError take_error() {
    TakenError taken;
#if PY_VERSION_HEX >= 0x030C0000
    taken.value = PyErr_GetRaisedException();
    taken.type = taken.value != nullptr ? reinterpret_cast<PyObject *>(Py_TYPE(taken.value)) : nullptr;
    Py_XINCREF(taken.type);
    taken.traceback = taken.value != nullptr ? PyException_GetTraceback(taken.value) : nullptr;
#else
    PyErr_Fetch(&taken.type, &taken.value, &taken.traceback);
#endif
    return taken;
}

void release_taken(TakenError taken) {
    Py_XDECREF(taken.type);
    Py_XDECREF(taken.value);
    Py_XDECREF(taken.traceback);
}

// The references to its code object that a frame holds: from 3.11 the frame object's own and its
// record of the host's frame.
constexpr Py_ssize_t kFrameCodeReferences = PY_VERSION_HEX >= 0x030B0000 ? 2 : 1;

// The code object and globals of a traceback entry's frame (fields of the frame up to 3.10).
PyCodeObject *frame_code(PyFrameObject *frame) {
#if PY_VERSION_HEX >= 0x03090000
    PyCodeObject *code = PyFrame_GetCode(frame);
    Py_DECREF(code);  // the frame holds it
    return code;
#else
    return frame->f_code;
#endif
}

PyObject *frame_globals(PyFrameObject *frame) {
#if PY_VERSION_HEX >= 0x030B0000
    PyObject *globals = PyFrame_GetGlobals(frame);
    Py_DECREF(globals);  // the frame holds it
    return globals;
#else
    return frame->f_globals;
#endif
}

// The returned buffer belongs to the str object, so it must not be used after that object is
// released.
const char *text(PyObject *unicode) { return unicode != nullptr ? PyUnicode_AsUTF8(unicode) : nullptr; }

class CodeCacheTest : public PythonTest {
  protected:
    void SetUp() override {
        PythonTest::SetUp();
        ASSERT_TRUE(fill_error_context());
        reset_code_cache();
        set_switch(Py_False);
    }

    void TearDown() override {
        reset_code_cache();
        PythonTest::TearDown();
    }

    static void set_switch(PyObject *value) {
        ASSERT_EQ(PyObject_SetAttr(g_error_context.runtime, g_error_context.switch_name, value), 0);
    }

    // Fills the cache with `count` keys from `first` on, each with a code object of its own.
    static void fill(int first, int count) {
        // The temporary code object dies at the end of the statement, so from then on the
        // reference taken by the cache is the only one. fill(1000, 64) inserts keys 1000 to 1063.
        for (int key = first; key < first + count; key++) {
            code_cache_insert(cache(), key, as_code(new_code(key)));
        }
    }

    // Checks that the traceback holds exactly one entry, of add_gke_export_routes at `line`.
    static void expect_one_entry(PyObject *traceback, int line) {
        ASSERT_NE(traceback, nullptr);
        ASSERT_TRUE(PyTraceBack_Check(traceback));
        auto *tb = reinterpret_cast<PyTracebackObject *>(traceback);
        EXPECT_EQ(tb->tb_next, nullptr);
        // From 3.11 the host works out the line when it is read.
        Ref lineno = Ref::steal(PyObject_GetAttrString(traceback, "tb_lineno"));
        ASSERT_TRUE(lineno);
        EXPECT_EQ(PyLong_AsLong(lineno.get()), line);
        PyCodeObject *code = frame_code(tb->tb_frame);
        EXPECT_STREQ(text(code->co_name), kAddFullName);
        EXPECT_STREQ(text(code->co_filename), kSourcePath);
        EXPECT_EQ(code->co_firstlineno, line);
        EXPECT_EQ(frame_globals(tb->tb_frame), g_error_context.globals);
    }
};

TEST_F(CodeCacheTest, PositionIsTheFirstEntryNotBelowTheKey) {
    // A fixed seed repeats the same insertion orders on every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    for (int size = 1; size <= 70; size++) {
        reset_code_cache();
        std::vector<int> keys;
        for (int i = 0; i < size; i++) {
            // Neighbouring keys lie 2 apart, which leaves one absent number in each gap: size 4
            // gives -4, -2, 0, 2 and size 3 gives -3, -1, 1.
            keys.push_back(2 * i - size);  // even keys, negative and positive
        }
        std::vector<int> order = keys;
        std::shuffle(order.begin(), order.end(), random);
        for (int key : order) {
            if (key != 0) {
                code_cache_insert(cache(), key, as_code(new_code(key)));
            }
        }
        // Zero was skipped on insertion, so it must leave the expected list too: size 4 leaves -4,
        // -2, 2.
        keys.erase(std::remove(keys.begin(), keys.end(), 0), keys.end());
        ASSERT_EQ(cached_keys(), keys) << "size " << size;
        // The probes run past both ends. For keys -4, -2, 2, probe -6 expects position 0, probe 0
        // expects 2, and probe 6 expects 3, which equals the count and is no valid index.
        for (int probe = -size - 2; probe <= size + 2; probe++) {
            int expected = static_cast<int>(std::lower_bound(keys.begin(), keys.end(), probe) - keys.begin());
            ASSERT_EQ(code_cache_position(cache(), probe), expected) << "size " << size << ", key " << probe;
            // A position alone does not prove a match: probe 0 lands on the slot of key 2, so the
            // find must compare the key as well.
            bool present = std::binary_search(keys.begin(), keys.end(), probe);
            PyCodeObject *found = code_cache_find(cache(), probe);
            ASSERT_EQ(found != nullptr, present) << "size " << size << ", key " << probe;
            if (present) {
                EXPECT_EQ(found->co_firstlineno, probe > 0 ? probe : 1);
            }
        }
    }
}

TEST_F(CodeCacheTest, EmptyCacheFindsNothing) {
    EXPECT_EQ(code_cache_find(cache(), 1), nullptr);
    EXPECT_EQ(code_cache_find(cache(), -1), nullptr);
    // Lookups must cope with a null array and must not allocate one.
    EXPECT_EQ(cache().entries, nullptr);
}

TEST_F(CodeCacheTest, DistinctKeysGrowTheArrayInStepsOf64) {
    // The totals sit on and just past multiples of 64, where the array is exactly full or has just
    // grown.
    for (int total : {64, 65, 128, 129, 200}) {
        reset_code_cache();
        std::vector<int> keys;
        for (int i = 1; i <= total; i++) {
            // Odd numbers become negative and even ones positive (1, 2, 3 give -5, 14, -15), so no
            // two keys collide.
            keys.push_back(i % 2 == 0 ? i * 7 : -i * 5);
        }
        std::shuffle(keys.begin(), keys.end(), std::mt19937(static_cast<unsigned>(total)));
        std::vector<Ref> codes;
        for (size_t i = 0; i < keys.size(); i++) {
            codes.push_back(new_code(keys[i]));
            code_cache_insert(cache(), keys[i], as_code(codes.back()));
            int inserted = static_cast<int>(i) + 1;
            ASSERT_EQ(cache().count, inserted);
            // Rounds up to the next multiple of 64: 64 keys give 127 / 64 * 64 = 64, and 65 keys
            // give 128.
            ASSERT_EQ(cache().max_count, (inserted + 63) / 64 * 64) << "after " << inserted << " keys";
        }
        std::vector<int> in_cache = cached_keys();
        EXPECT_TRUE(strictly_increasing(in_cache)) << total << " keys";
        std::vector<int> sorted_keys = keys;
        std::sort(sorted_keys.begin(), sorted_keys.end());
        EXPECT_EQ(in_cache, sorted_keys);
        for (size_t i = 0; i < keys.size(); i++) {
            EXPECT_EQ(code_cache_find(cache(), keys[i]), as_code(codes[i])) << "key " << keys[i];
            // The other reference is the one in `codes`.
            EXPECT_EQ(Py_REFCNT(codes[i].get()), 2) << "the cache holds one reference of its own";
        }
    }
}

TEST_F(CodeCacheTest, KeyZeroIsNeverInserted) {
    Ref code = new_code(1);
    code_cache_insert(cache(), 0, as_code(code));
    // Key zero is refused before any array is allocated; the second attempt below covers a cache
    // that already has one.
    EXPECT_EQ(cache().entries, nullptr);
    fill(1, 3);
    code_cache_insert(cache(), 0, as_code(code));
    EXPECT_EQ(cache().count, 3);
    EXPECT_EQ(code_cache_find(cache(), 0), nullptr);
    EXPECT_EQ(Py_REFCNT(code.get()), 1);
}

TEST_F(CodeCacheTest, ExistingKeyGetsTheNewCodeObject) {
    fill(1, 10);
    Ref old_code = new_code(5);
    Ref new_code_object = new_code(5);
    code_cache_insert(cache(), -5, as_code(old_code));
    ASSERT_EQ(cache().count, 11);
    ASSERT_EQ(Py_REFCNT(old_code.get()), 2);
    ASSERT_EQ(Py_REFCNT(new_code_object.get()), 1);
    code_cache_insert(cache(), -5, as_code(new_code_object));
    EXPECT_EQ(cache().count, 11);
    EXPECT_EQ(code_cache_find(cache(), -5), as_code(new_code_object));
    EXPECT_EQ(Py_REFCNT(old_code.get()), 1) << "the replaced code object is released";
    EXPECT_EQ(Py_REFCNT(new_code_object.get()), 2) << "the new code object is held";
    EXPECT_TRUE(strictly_increasing(cached_keys()));
}

TEST_F(CodeCacheTest, RepeatedEntriesReuseTheCachedCodeObject) {
    PyCodeObject *first = nullptr;
    for (int round = 0; round < 3; round++) {
        PendingError error = raise_value_error();
        add_traceback_entry(kAddFullName, 1234, 9);
        TakenError taken = take_error();
        EXPECT_EQ(taken.type, error.type);
        EXPECT_EQ(taken.value, error.value.get());
        expect_one_entry(taken.traceback, 9);
        PyCodeObject *code = taken.traceback != nullptr
                                 ? frame_code(reinterpret_cast<PyTracebackObject *>(taken.traceback)->tb_frame)
                                 : nullptr;
        if (first == nullptr) {
            first = code;
        }
        EXPECT_EQ(code, first);
        EXPECT_EQ(cache().count, 1);
        EXPECT_EQ(code_cache_find(cache(), 9), first);
        release_taken(taken);
    }
}

TEST_F(CodeCacheTest, FailedFirstAllocationStillAddsTheEntry) {
    PendingError error = raise_value_error();
    {
        FaultPlan plan;
        plan.all = false;
        plan.malloc_size = kCodeCacheStep * sizeof(CodeCacheEntry);
        plan.objects = false;
        FailingAllocator failing(plan);
        add_traceback_entry(kAddFullName, 1234, 9);
        EXPECT_EQ(failing.failures(), 1);
    }
    EXPECT_EQ(cache().entries, nullptr);
    EXPECT_EQ(cache().count, 0);
    EXPECT_EQ(cache().max_count, 0);
    {
        TakenError taken = take_error();
        EXPECT_EQ(taken.type, error.type);
        EXPECT_EQ(taken.value, error.value.get()) << "the pending exception is unchanged";
        expect_one_entry(taken.traceback, 9);
        if (taken.traceback != nullptr) {
            EXPECT_EQ(Py_REFCNT(frame_code(reinterpret_cast<PyTracebackObject *>(taken.traceback)->tb_frame)),
                      kFrameCodeReferences)
                << "only the frame holds the code object";
        }
        release_taken(taken);
    }
    // Once memory is there again, the next entry with that key is cached.
    error = raise_value_error();
    add_traceback_entry(kAddFullName, 1234, 9);
    PyErr_Clear();
    EXPECT_EQ(cache().count, 1);
    EXPECT_EQ(cache().max_count, 64);
    EXPECT_NE(code_cache_find(cache(), 9), nullptr);
}

TEST_F(CodeCacheTest, FailedGrowthStillAddsTheEntry) {
    fill(1000, 64);
    ASSERT_EQ(cache().max_count, 64);
    CodeCacheEntry *array = cache().entries;
    PendingError error = raise_value_error();
    {
        FaultPlan plan;
        plan.all = false;
        plan.realloc_size = 2 * kCodeCacheStep * sizeof(CodeCacheEntry);
        plan.objects = false;
        FailingAllocator failing(plan);
        add_traceback_entry(kAddFullName, 1234, 10);
        EXPECT_EQ(failing.failures(), 1);
    }
    EXPECT_EQ(cache().entries, array);
    EXPECT_EQ(cache().count, 64);
    EXPECT_EQ(cache().max_count, 64);
    EXPECT_EQ(code_cache_find(cache(), 10), nullptr);
    {
        TakenError taken = take_error();
        EXPECT_EQ(taken.type, error.type);
        EXPECT_EQ(taken.value, error.value.get()) << "the pending exception is unchanged";
        expect_one_entry(taken.traceback, 10);
        release_taken(taken);
    }
    std::vector<int> keys = cached_keys();
    EXPECT_TRUE(strictly_increasing(keys));
    EXPECT_EQ(keys.front(), 1000);
    EXPECT_EQ(keys.back(), 1063);
    // With memory back, the same key grows the array.
    error = raise_value_error();
    add_traceback_entry(kAddFullName, 1234, 10);
    PyErr_Clear();
    EXPECT_EQ(cache().count, 65);
    EXPECT_EQ(cache().max_count, 128);
    EXPECT_EQ(cache().entries[0].code_line, 10);
}

TEST_F(CodeCacheTest, FailedCodeObjectCreationLeavesItsErrorAndNoEntry) {
    for (PyObject *switch_value : {Py_False, Py_True}) {
        SCOPED_TRACE(switch_value == Py_True ? "switch on" : "switch off");
        reset_code_cache();
        set_switch(switch_value);
        fill(100, 3);
        PendingError error = raise_value_error();
        Py_ssize_t references = Py_REFCNT(error.value.get());
        {
            FailingAllocator failing;
            add_traceback_entry(kAddFullName, 1234, 9);
            EXPECT_GE(failing.failures(), 1);
        }
        {
            TakenError taken = take_error();
            EXPECT_EQ(taken.type, PyExc_MemoryError);
            EXPECT_EQ(taken.traceback, nullptr) << "no entry is added";
            release_taken(taken);
        }
        EXPECT_EQ(Py_REFCNT(error.value.get()), references - 1) << "the exception that was pending is released";
        EXPECT_EQ(cached_keys(), (std::vector<int>{100, 101, 102})) << "the cache is unchanged";
    }
}

}  // namespace
