// The exec slot: fills the module state, registers the module and builds the class RouteInfo.
// It runs once per process; only a failed execution lets a later import run it again.
#include "../routeinfo/function_type.h"
#include "state.h"

static constexpr const char kInitFunctionName[] = "init tavro_gcp.res.RouteInfo";

// Where execution failed: a build line of 0 records no location.
struct ExecFailure {
    int build_line;
    int source_line;
};

RI_COLD static int exec_fail(ExecFailure &failure, int build_line, int source_line) noexcept {
    failure = {build_line, source_line};
    return -1;
}

// Stores a borrowed object in a state field with a reference of its own; 0, or -1 when it is null.
static int store_borrowed(PyObject *&field, PyObject *obj) noexcept {
    Py_XINCREF(obj);
    replace_field(field, obj);
    return obj == nullptr ? -1 : 0;
}

// Stores a new reference in a state field; 0, or -1 when it is null.
static int store_new(PyObject *&field, PyObject *obj) noexcept {
    replace_field(field, obj);
    return obj == nullptr ? -1 : 0;
}

static PyObject *new_method_code(MethodIndex method, PyObject *varnames) noexcept {
    const MethodRow &row = kMethodRows[method];
    ModuleState &st = g_state;
    return reinterpret_cast<PyObject *>(PyCode_New(row.param_count, 0, row.param_count, 0,
                                                   CO_OPTIMIZED | CO_NEWLOCALS, st.empty_bytes, st.empty_tuple,
                                                   st.empty_tuple, varnames, st.empty_tuple, st.empty_tuple,
                                                   st.names.source_path, st.names.*row.name_object,
                                                   row.definition_line, st.empty_bytes));
}

// The parameter-name tuples and the three code objects; 0, or -1 at the first that fails.
static int make_constants(ModuleState &st) noexcept {
    if (store_new(st.self_tuple, PyTuple_Pack(1, st.names.self)) < 0)
        return -1;
    if (store_new(st.code[kInit], new_method_code(kInit, st.self_tuple)) < 0)
        return -1;
    if (store_new(st.code[kGet], new_method_code(kGet, st.self_tuple)) < 0)
        return -1;
    if (store_new(st.self_route_tuple, PyTuple_Pack(2, st.names.self, st.names.route)) < 0)
        return -1;
    return store_new(st.code[kAdd], new_method_code(kAdd, st.self_route_tuple));
}

static PyObject *make_class_namespace(const ModuleState &st) noexcept {
    Ref ns = Ref::steal(PyDict_New());
    if (!ns)
        return nullptr;
    if (PyObject_SetItem(ns.get(), st.names.dunder_module, st.names.module_name) < 0)
        return nullptr;
    if (PyObject_SetItem(ns.get(), st.names.dunder_qualname, st.names.RouteInfo) < 0)
        return nullptr;
    return ns.release();
}

static PyObject *new_method_function(MethodIndex method) noexcept {
    const ModuleState &st = g_state;
    return function_new(&g_method_records[method], st.names.*kMethodRows[method].qualname_object,
                        st.names.module_name, st.dict, st.code[method]);
}

static int store_in_namespace(PyObject *ns, MethodIndex method, PyObject *func) noexcept {
    PyObject *name = g_state.names.*kMethodRows[method].name_object;
    return _PyDict_SetItem_KnownHash(ns, name, func, stored_hash(name));
}

// The steps after the guard; on failure, `failure` says where, once the names exist.
static int run_execution(PyObject *module, ExecFailure &failure, bool &names_built) noexcept {
    ModuleState &st = g_state;
    if (store_borrowed(st.dict, PyModule_GetDict(module)) < 0)
        return -1;
    if (store_borrowed(st.builtins, PyImport_AddModule("builtins")) < 0)
        return -1;
    if (store_borrowed(st.runtime, PyImport_AddModule(kRuntimeModuleName)) < 0)
        return -1;
    if (PyObject_SetAttrString(module, "__builtins__", st.builtins) < 0)
        return -1;
    if (check_version() < 0)
        return -1;
    if (store_new(st.empty_tuple, PyTuple_New(0)) < 0)
        return -1;
    if (store_new(st.empty_bytes, PyBytes_FromStringAndSize(nullptr, 0)) < 0)
        return -1;
    if (PyType_Ready(&g_function_type) < 0)
        return -1;
    if (st.function_type == nullptr) {
        Py_INCREF(&g_function_type);
        st.function_type = &g_function_type;
    }
    if (build_names(st.names) < 0)
        return -1;
    names_built = true;

    PyObject *modules = PyImport_GetModuleDict();
    if (modules == nullptr) return exec_fail(failure, __LINE__, 1);
    if (PyDict_GetItemString(modules, kModuleFullName) == nullptr) {
        if (PyDict_SetItemString(modules, kModuleFullName, module) < 0) return exec_fail(failure, __LINE__, 1);
    }
    if (make_constants(st) < 0) return exec_fail(failure, __LINE__, 1);
    Ref ns = Ref::steal(make_class_namespace(st));
    if (!ns) return exec_fail(failure, __LINE__, 1);

    Ref init = Ref::steal(new_method_function(kInit));
    if (!init) return exec_fail(failure, __LINE__, 3);
    if (store_in_namespace(ns.get(), kInit, init.get()) < 0) return exec_fail(failure, __LINE__, 3);
    init = Ref();
    Ref get = Ref::steal(new_method_function(kGet));
    if (!get) return exec_fail(failure, __LINE__, 6);
    if (store_in_namespace(ns.get(), kGet, get.get()) < 0) return exec_fail(failure, __LINE__, 6);
    get = Ref();
    Ref add = Ref::steal(new_method_function(kAdd));
    if (!add) return exec_fail(failure, __LINE__, 9);
    if (store_in_namespace(ns.get(), kAdd, add.get()) < 0) return exec_fail(failure, __LINE__, 9);
    add = Ref();

    PyObject *class_args[3] = {st.names.RouteInfo, st.empty_tuple, ns.get()};
    Ref cls = Ref::steal(_PyObject_FastCallDict(reinterpret_cast<PyObject *>(&PyType_Type), class_args, 3, nullptr));
    if (!cls) return exec_fail(failure, __LINE__, 1);
    if (PyDict_SetItem(st.dict, st.names.RouteInfo, cls.get()) < 0) return exec_fail(failure, __LINE__, 1);
    cls = Ref();
    ns = Ref();

    Ref test = Ref::steal(PyDict_New());
    if (!test) return exec_fail(failure, __LINE__, 1);
    if (PyDict_SetItem(st.dict, st.names.dunder_test, test.get()) < 0) return exec_fail(failure, __LINE__, 1);
    return 0;
}

static int exec_slot(PyObject *module) noexcept {
    ModuleState &st = g_state;
    if (st.module != nullptr) {
        if (st.module == module)
            return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'RouteInfo' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    Py_INCREF(module);
    st.module = module;
    ExecFailure failure = {0, 0};
    bool names_built = false;
    if (run_execution(module, failure, names_built) == 0)
        return 0;
    if (names_built && st.dict != nullptr && failure.build_line != 0)
        add_traceback_entry(kInitFunctionName, failure.build_line, failure.source_line, kSourcePath);
    st.module = nullptr;
    Py_DECREF(module);
    return -1;
}
