// The native test setup: the build source compiles into the test binary and
// the embedded interpreter runs.
#include "tavro_gcp/res/RouteInfo.cpp"
#include "embedded_python.h"

namespace {

using routeinfo_test::PythonTest;

TEST_F(PythonTest, EmbeddedInterpreterIs37) {
    PyObject *info = PySys_GetObject("version_info");  // borrowed
    ASSERT_NE(info, nullptr);
    PyObject *major = PySequence_GetItem(info, 0);
    PyObject *minor = PySequence_GetItem(info, 1);
    ASSERT_NE(major, nullptr);
    ASSERT_NE(minor, nullptr);
    EXPECT_EQ(PyLong_AsLong(major), 3);
    EXPECT_EQ(PyLong_AsLong(minor), 7);
    Py_DECREF(major);
    Py_DECREF(minor);
    // sys.executable is the build's interpreter, so child processes work.
    EXPECT_EQ(
        PyRun_SimpleString("import os, sys\n"
                           "assert os.path.realpath(sys.executable) == os.path.realpath('" ROUTEINFO_PYTHON_EXECUTABLE
                           "'), sys.executable\n"),
        0);
}

TEST_F(PythonTest, EntryReturnsTheModuleDefinition) {
    PyObject *definition = PyInit_RouteInfo();
    ASSERT_NE(definition, nullptr);
    ASSERT_TRUE(PyObject_TypeCheck(definition, &PyModuleDef_Type));
    EXPECT_STREQ(reinterpret_cast<PyModuleDef *>(definition)->m_name, "RouteInfo");
    // The definition is static: every call hands out the same object.
    EXPECT_EQ(PyInit_RouteInfo(), definition);
}

}  // namespace
