// The native test setup: the build source compiles into the test binary and
// the embedded interpreter runs.
#include "tavro_gcp/res/RouteInfo.cpp"
#include "embedded_python.h"

namespace {

using routeinfo_test::PythonTest;

TEST_F(PythonTest, EntryReturnsTheModuleDefinition) {
    PyObject *definition = PyInit_RouteInfo();
    ASSERT_NE(definition, nullptr);
    ASSERT_TRUE(PyObject_TypeCheck(definition, &PyModuleDef_Type));
    EXPECT_STREQ(reinterpret_cast<PyModuleDef *>(definition)->m_name, "RouteInfo");
    // The definition is static: every call hands out the same object.
    EXPECT_EQ(PyInit_RouteInfo(), definition);
}

}  // namespace
