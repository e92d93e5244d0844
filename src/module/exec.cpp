// The exec slot: fills the module state and the records that the rooms below read (the interned
// names, the error context), registers the module and builds the class RouteInfo.
// It runs once per process; only a failed execution lets a later import run it again.
#include "module.h"

namespace {
ModuleState g_state;
}

static constexpr const char kInitFunctionName[] = "init " RI_MODULE_FULL_NAME;

// The source line of a failure that belongs to no method: the module's first line.
static constexpr int kModuleLine = 1;

// Where execution failed: a build line of 0 records no location.
struct ExecFailure {
    int build_line;
    int source_line;
};

RI_COLD static int record_exec_failure(ExecFailure &failure, int build_line, int source_line) noexcept {
    failure = {build_line, source_line};
    return -1;
}

// The two stores of a step's result into its field. A null result (the step failed) leaves the
// field as it was: objects of an earlier execution that failed late (a class kept in its module's
// dictionary) still read the fields, the runtime-support module above all.

// Stores a borrowed object in a state field with a reference of its own; 0, or -1 when it is null.
static int store_borrowed(PyObject *&field, PyObject *obj) noexcept {
    if (obj == nullptr)
        return -1;
    Py_INCREF(obj);
    Py_XSETREF(field, obj);
    return 0;
}

// Stores a new reference in a state field; 0, or -1 when it is null.
static int store_new(PyObject *&field, PyObject *obj) noexcept {
    if (obj == nullptr)
        return -1;
    Py_XSETREF(field, obj);
    return 0;
}

static PyObject *method_code_new(MethodIndex method, PyObject *varnames) noexcept {
    const MethodRow &row = kMethodRows[method];
    const ModuleState &st = g_state;
    return reinterpret_cast<PyObject *>(host_code_new(
        row.param_count, CO_OPTIMIZED | CO_NEWLOCALS, varnames, g_names.source_path, g_names.method_name[method],
        g_names.method_qualname[method], row.definition_line, st.empty_bytes, st.empty_tuple));
}

// The parameter-name tuples and the three code objects; 0, or -1 at the first that fails. A
// method's parameters are the first param_count of (self, route).
static int fill_constants(ModuleState &st) noexcept {
    if (store_new(st.self_tuple, PyTuple_Pack(1, g_names.self)) < 0)
        return -1;
    if (store_new(st.self_route_tuple, PyTuple_Pack(2, g_names.self, g_names.route)) < 0)
        return -1;
    for (int method = 0; method < kMethodCount; method++) {
        PyObject *varnames = kMethodRows[method].param_count == 1 ? st.self_tuple : st.self_route_tuple;
        if (store_new(st.code[method], method_code_new(static_cast<MethodIndex>(method), varnames)) < 0)
            return -1;
    }
    return 0;
}

// The line of the class statement in the class's Python source.
static constexpr int kClassLine = 1;

// The namespace's entries before the methods, in the order the host's compiler gives them.
static PyObject *class_namespace_new() noexcept {
    Ref ns = Ref::steal(PyDict_New());
    if (!ns)
        return nullptr;
    if (PyObject_SetItem(ns.get(), g_names.dunder_module, g_names.module_name) < 0)
        return nullptr;
    if (PyObject_SetItem(ns.get(), g_names.dunder_qualname, g_names.RouteInfo) < 0)
        return nullptr;
    if (kHostClassesRecordTheirSource) {
        Ref line = Ref::steal(PyLong_FromLong(kClassLine));
        if (!line || PyObject_SetItem(ns.get(), g_names.dunder_firstlineno, line.get()) < 0)
            return nullptr;
    }
    return ns.release();
}

// The namespace's entry after the methods where the host's compiler gives one: the one attribute
// that __init__ assigns. 0, or -1 with the error pending.
static int store_static_attributes(PyObject *ns) noexcept {
    if (!kHostClassesRecordTheirSource)
        return 0;
    Ref names = Ref::steal(PyTuple_Pack(1, g_names.gke_export_routes));
    if (!names)
        return -1;
    return PyObject_SetItem(ns, g_names.dunder_static_attributes, names.get());
}

static int store_in_namespace(PyObject *ns, MethodIndex method, PyObject *func) noexcept {
    PyObject *name = g_names.method_name[method];
    return host_dict_store_known_hash(ns, name, func, stored_hash(name));
}

// Stores a new reference in a field of the error context that entries in other threads may be
// reading; 0, or -1 when it is null. Where threads run at once, entries take those fields under
// the context's lock: the store is made under it, and the replaced value released after it.
static int store_in_context(ErrorContext &context, PyObject *&field, PyObject *obj) noexcept {
    if (obj == nullptr)
        return -1;
    host_lock(context.lock);
    PyObject *replaced = field;
    field = obj;
    host_unlock(context.lock);
    Py_XDECREF(replaced);
    return 0;
}

// Hands the error entries what they read from here on, each object with a reference of its own.
// The names are the same objects at every execution: set once, never replaced.
static void fill_error_context(ErrorContext &context, const ModuleState &st) noexcept {
    context.source_path = RI_SOURCE_PATH;
    Py_INCREF(st.dict);
    (void)store_in_context(context, context.globals, st.dict);
    if (context.switch_name == nullptr) {
        Py_INCREF(g_names.cline_in_traceback);
        context.switch_name = g_names.cline_in_traceback;
    }
    if (context.reader_key == nullptr) {
        Py_INCREF(g_names.switch_reader);
        context.reader_key = g_names.switch_reader;
    }
}

// The steps after the guard; on failure, `failure` says where, once the names exist.
static int run_execution(PyObject *module, ExecFailure &failure) noexcept {
    ModuleState &st = g_state;
    ErrorContext &errors = g_error_context;
    if (store_borrowed(st.dict, PyModule_GetDict(module)) < 0)
        return -1;
    if (store_new(st.builtins, host_import_add_module("builtins").release()) < 0)
        return -1;
    if (store_in_context(errors, errors.runtime, host_import_add_module(kRuntimeModuleName).release()) < 0)
        return -1;
    // As a module whose Python code has run: the traceback entries' frames have this dictionary as
    // their globals, and PyFrame_New takes their builtins from its __builtins__ (without it, it
    // makes a dictionary for each frame).
    if (PyObject_SetAttrString(module, "__builtins__", st.builtins) < 0)
        return -1;
    if (check_version() < 0)
        return -1;
    if (store_new(st.empty_tuple, PyTuple_New(0)) < 0)
        return -1;
    if (store_new(st.empty_bytes, PyBytes_FromStringAndSize(nullptr, 0)) < 0)
        return -1;
    if (ready_function_type() < 0)
        return -1;
    if (fill_names(g_names) < 0)
        return -1;
    fill_error_context(errors, st);

    // From here on every step that can fail is its own failure site: each needs its own __LINE__,
    // the build line of the entry, and so the steps repeat one another rather than share a helper.
    PyObject *modules = PyImport_GetModuleDict();
    if (modules == nullptr)
        return record_exec_failure(failure, __LINE__, kModuleLine);
    int entered = host_dict_has_string_key(modules, RI_MODULE_FULL_NAME);
    if (entered < 0)
        return record_exec_failure(failure, __LINE__, kModuleLine);
    if (entered == 0) {
        if (PyDict_SetItemString(modules, RI_MODULE_FULL_NAME, module) < 0)
            return record_exec_failure(failure, __LINE__, kModuleLine);
    }
    if (fill_constants(st) < 0)
        return record_exec_failure(failure, __LINE__, kModuleLine);
    Ref ns = Ref::steal(class_namespace_new());
    if (!ns)
        return record_exec_failure(failure, __LINE__, kModuleLine);

    Ref init = Ref::steal(method_function_new(kInit, st.dict, st.code[kInit]));
    if (!init)
        return record_exec_failure(failure, __LINE__, kMethodRows[kInit].definition_line);
    if (store_in_namespace(ns.get(), kInit, init.get()) < 0)
        return record_exec_failure(failure, __LINE__, kMethodRows[kInit].definition_line);
    init = Ref();
    Ref get = Ref::steal(method_function_new(kGet, st.dict, st.code[kGet]));
    if (!get)
        return record_exec_failure(failure, __LINE__, kMethodRows[kGet].definition_line);
    if (store_in_namespace(ns.get(), kGet, get.get()) < 0)
        return record_exec_failure(failure, __LINE__, kMethodRows[kGet].definition_line);
    get = Ref();
    Ref add = Ref::steal(method_function_new(kAdd, st.dict, st.code[kAdd]));
    if (!add)
        return record_exec_failure(failure, __LINE__, kMethodRows[kAdd].definition_line);
    if (store_in_namespace(ns.get(), kAdd, add.get()) < 0)
        return record_exec_failure(failure, __LINE__, kMethodRows[kAdd].definition_line);
    add = Ref();
    if (store_static_attributes(ns.get()) < 0)
        return record_exec_failure(failure, __LINE__, kModuleLine);

    PyObject *class_args[3] = {g_names.RouteInfo, st.empty_tuple, ns.get()};
    Ref cls = Ref::steal(host_call_positional(reinterpret_cast<PyObject *>(&PyType_Type), class_args, 3));
    if (!cls)
        return record_exec_failure(failure, __LINE__, kModuleLine);
    if (PyDict_SetItem(st.dict, g_names.RouteInfo, cls.get()) < 0)
        return record_exec_failure(failure, __LINE__, kModuleLine);
    cls = Ref();
    ns = Ref();

    Ref test = Ref::steal(PyDict_New());
    if (!test)
        return record_exec_failure(failure, __LINE__, kModuleLine);
    if (PyDict_SetItem(st.dict, g_names.dunder_test, test.get()) < 0)
        return record_exec_failure(failure, __LINE__, kModuleLine);
    return 0;
}

// Records the state block that the host has just given the module, which the next creation frees.
static void record_state_block(ModuleState &st, PyObject *module) noexcept {
    host_lock(st.lock);
    st.state_block = PyModule_GetState(module);
    host_unlock(st.lock);
}

static int exec_slot(PyObject *module) noexcept {
    ModuleState &st = g_state;
    // One exchange claims the module: of two executions at once, of two module objects created
    // directly, only one can claim it.
    Py_INCREF(module);
    PyObject *claimed = host_exchange_if(st.module, nullptr, module);
    if (claimed != nullptr) {
        Py_DECREF(module);
        if (claimed == module) {
            record_state_block(st, module);
            return 0;
        }
        PyErr_SetString(PyExc_RuntimeError,
                        "Module '" RI_MODULE_NAME "' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    record_state_block(st, module);
    ExecFailure failure = {0, 0};
    if (run_execution(module, failure) == 0)
        return 0;
    if (failure.build_line != 0)
        add_traceback_entry(kInitFunctionName, failure.build_line, failure.source_line);
    (void)host_exchange_if(st.module, module, nullptr);
    Py_DECREF(module);
    return -1;
}
