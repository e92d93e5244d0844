// The native tests' shared pieces: an interpreter embedded once per test binary, the base fixture,
// and a host allocator that fails chosen requests.
//
// A test file includes the build source first, then this header, and links
// GTest::gtest_main:
//
//   #include "tavro_gcp/res/RouteInfo.cpp"
//   #include "embedded_python.h"
//
// A test of the lower rooms alone includes their files instead, each room's
// header first (test_code_cache.cpp: host and errors). Either way the host
// room's `Ref` holds the tests' own references.
//
// The interpreter starts before the first test and stays up until the process
// ends, as the module's process-wide records do. Tests run on the main thread,
// which holds the interpreter lock throughout.
#pragma once

#include <Python.h>
#include <gtest/gtest.h>

namespace routeinfo_test {

class EmbeddedPython : public ::testing::Environment {
  public:
    void SetUp() override {
        if (Py_IsInitialized()) {
            return;
        }
#ifdef ROUTEINFO_PYTHON_EXECUTABLE
        // The build's interpreter as program name: the embedded interpreter finds
        // its standard library from it, and sys.executable names it, so that
        // tests can start child processes.
        // (Deprecated from 3.11 for the configuration API, and still what every version reads.)
        static wchar_t *program = Py_DecodeLocale(ROUTEINFO_PYTHON_EXECUTABLE, nullptr);
        if (program != nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            Py_SetProgramName(program);
#pragma GCC diagnostic pop
        }
#endif
        Py_InitializeEx(0);
        ASSERT_TRUE(Py_IsInitialized());
    }
};

inline ::testing::Environment *const embedded_python = ::testing::AddGlobalTestEnvironment(new EmbeddedPython);

// Base fixture: a test must not leave an exception pending. A leftover one is
// printed and cleared, and the test fails.
class PythonTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (PyErr_Occurred() != nullptr) {
            PyErr_Print();
            ADD_FAILURE() << "the test left an exception pending";
        }
    }
};

// What a FailingAllocator fails: every malloc, calloc and realloc, or only the malloc and calloc
// requests of one size and the realloc requests to one size (0: none).
struct FaultPlan {
    bool all = true;
    size_t malloc_size = 0;
    size_t realloc_size = 0;
    // The object domain (PyObject_Malloc) as well as the memory domain (PyMem_Malloc).
    bool objects = true;
};

// While one lives, the memory domain's allocator, and the object domain's when the plan says so,
// fail the requests of its plan; the others go to the allocators it replaced.
class FailingAllocator {
  public:
    explicit FailingAllocator(const FaultPlan &plan = FaultPlan{}) : plan_(plan) {
        install(mem_);
        if (plan_.objects) {
            install(obj_);
        }
    }
    ~FailingAllocator() {
        if (plan_.objects) {
            PyMem_SetAllocator(obj_.domain, &obj_.original);
        }
        PyMem_SetAllocator(mem_.domain, &mem_.original);
    }
    FailingAllocator(const FailingAllocator &) = delete;
    FailingAllocator &operator=(const FailingAllocator &) = delete;

    // Requests failed so far.
    int failures() const { return failures_; }

  private:
    struct Hook {
        FailingAllocator *owner;
        PyMemAllocatorDomain domain;
        PyMemAllocatorEx original;
    };

    void install(Hook &hook) {
        PyMem_GetAllocator(hook.domain, &hook.original);
        PyMemAllocatorEx wrapper = {&hook, hook_malloc, hook_calloc, hook_realloc, hook_free};
        PyMem_SetAllocator(hook.domain, &wrapper);
    }

    bool fails(size_t size, size_t planned) {
        if (plan_.all || (planned != 0 && size == planned)) {
            failures_++;
            return true;
        }
        return false;
    }

    static void *hook_malloc(void *ctx, size_t size) {
        auto *hook = static_cast<Hook *>(ctx);
        return hook->owner->fails(size, hook->owner->plan_.malloc_size)
                   ? nullptr
                   : hook->original.malloc(hook->original.ctx, size);
    }
    static void *hook_calloc(void *ctx, size_t count, size_t size) {
        auto *hook = static_cast<Hook *>(ctx);
        return hook->owner->fails(count * size, hook->owner->plan_.malloc_size)
                   ? nullptr
                   : hook->original.calloc(hook->original.ctx, count, size);
    }
    static void *hook_realloc(void *ctx, void *ptr, size_t size) {
        auto *hook = static_cast<Hook *>(ctx);
        return hook->owner->fails(size, hook->owner->plan_.realloc_size)
                   ? nullptr
                   : hook->original.realloc(hook->original.ctx, ptr, size);
    }
    static void hook_free(void *ctx, void *ptr) {
        auto *hook = static_cast<Hook *>(ctx);
        hook->original.free(hook->original.ctx, ptr);
    }

    FaultPlan plan_;
    int failures_ = 0;
    Hook mem_ = {this, PYMEM_DOMAIN_MEM, {}};
    Hook obj_ = {this, PYMEM_DOMAIN_OBJ, {}};
};

}  // namespace routeinfo_test
