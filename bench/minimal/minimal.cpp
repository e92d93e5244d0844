// The smallest multi-phase extension module: an entry, a definition and an exec slot that does
// nothing. The benchmark's import row loads it, built with the module's own compile and link
// options and under the module's name, as the floor of what any such module's import costs.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static int exec_slot(PyObject *) noexcept { return 0; }

static PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_slot)},
    {0, nullptr},
};

static PyModuleDef g_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "RouteInfo",
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = g_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

extern "C" __attribute__((visibility("default"))) PyObject *PyInit_RouteInfo(void) {
    return PyModuleDef_Init(&g_definition);
}
