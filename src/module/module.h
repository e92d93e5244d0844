// The module room: the module definition, the create and exec slots, the version check, the name
// table and the module state. Execution fills the records that the rooms below declare: the
// interned names (routeinfo) and the error context (errors).
#pragma once

#include "../routeinfo/routeinfo.h"

// ---------------------------------------------------------------------------
// What other rooms may use: nothing, since no room is above this one. Outside the module, the
// interpreter calls the exported entry, which hands it the module definition (definition.cpp).

RI_EXPORT PyObject *PyInit_RouteInfo(void);

// ---------------------------------------------------------------------------
// Within the room.

// The module state: each non-null object field holds one reference of its own, kept for the life of
// the process. Only the execution that holds the claim on `module` writes the object fields.
struct ModuleState {
    PyObject *module;  // the executed module; emptied again only by a failed execution
    PyObject *dict;
    PyObject *builtins;
    PyObject *empty_tuple;
    PyObject *empty_bytes;
    PyObject *self_tuple;
    PyObject *self_route_tuple;
    PyObject *code[kMethodCount];  // in method-table order
    void *state_block;             // the state block that the host gave the module at its execution
    HostLock lock;                 // where threads run at once: the interpreter id and the state block
};

namespace {
extern ModuleState g_state;  // defined in exec.cpp
}

static constexpr const char kRuntimeModuleName[] = "_tavro_runtime";

// The slots (create.cpp, exec.cpp).
static PyObject *create_slot(PyObject *spec, PyModuleDef *definition) noexcept;
static int exec_slot(PyObject *module) noexcept;

// Makes every name of g_names: 0, or -1 with the error pending; the names made before a failure
// stay (names.cpp).
static int fill_names(Names &names) noexcept;

// Warns when the running interpreter is not of the minor version the module was built for: 0, or -1 when
// the warning was raised as an exception (version.cpp).
static int check_version(void) noexcept;
