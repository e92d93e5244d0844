// The module definition and the exported entry that hands it to the interpreter.
#include "module.h"

static PyModuleDef_Slot g_module_slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(create_slot)},
    {Py_mod_exec, reinterpret_cast<void *>(exec_slot)},
    // Every piece of the module's shared state is sound without the global lock.
    RI_HOST_GIL_SLOT{0, nullptr},
};

static PyModuleDef g_module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = RI_MODULE_NAME,
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = nullptr,  // no module-level functions
    .m_slots = g_module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

RI_EXPORT PyObject *PyInit_RouteInfo(void) { return PyModuleDef_Init(&g_module_definition); }
