// An interpreter embedded once per native test binary.
//
// A test file includes the build source first, then this header, and links
// GTest::gtest_main:
//
//   #include "tavro_gcp/res/RouteInfo.cpp"
//   #include "embedded_python.h"
//
// A test of the lower rooms alone includes their files instead, each room's
// header first (test_code_cache.cpp: host and errors).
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
        static wchar_t *program = Py_DecodeLocale(ROUTEINFO_PYTHON_EXECUTABLE, nullptr);
        if (program != nullptr) {
            Py_SetProgramName(program);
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

}  // namespace routeinfo_test
