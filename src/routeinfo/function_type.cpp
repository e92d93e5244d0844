// The function type's slots and attributes: what interpreted code sees of a method's function
// object. Its call slot, the inbound call, is in inbound_call.cpp.
#include "routeinfo.h"

// Defines a static Python type whose instances wrap a method record and present themselves to
// interpreted code much as an interpreted function does. The type has to be readied once before
// the constructor makes objects of it, and from then on the interpreter reaches the slots and
// attribute tables here through the type. Text attributes are filled in at creation or on first
// read, and setters keep them text. The collector may empty the assignable fields while an object
// is still reachable, so the readers accept null there, whereas globals and code stay set until
// deallocation.
static FunctionObject *as_function(PyObject *self) noexcept { return reinterpret_cast<FunctionObject *>(self); }

// Reports every object reference the function owns, including globals and code, which
// function_clear leaves alone: the collector finds garbage by subtracting the references it is
// shown, so one left out would keep a cycle through it alive for good. The record is no Python
// object and the weakref list is not an owned reference, so neither is visited. Py_VISIT skips
// null fields.
static int function_traverse(PyObject *self, visitproc visit, void *arg) noexcept {
    FunctionObject *func = as_function(self);
    Py_VISIT(func->name);
    Py_VISIT(func->qualname);
    Py_VISIT(func->module);
    Py_VISIT(func->doc);
    Py_VISIT(func->globals);
    Py_VISIT(func->code);
    Py_VISIT(func->dict);
    Py_VISIT(func->annotations);
    return 0;
}

// Drops what interpreted code can assign, which is what can close a cycle; the record, globals and
// code stay so that a cleared object still calls.
static int function_clear(PyObject *self) noexcept {
    FunctionObject *func = as_function(self);
    // Py_CLEAR nulls the field before it releases the object, so code run by that release sees
    // null and not a dying object. It also makes a second pass harmless when the collector has
    // cleared the function and deallocation clears it again.
    Py_CLEAR(func->name);
    Py_CLEAR(func->qualname);
    Py_CLEAR(func->module);
    Py_CLEAR(func->doc);
    Py_CLEAR(func->dict);
    Py_CLEAR(func->annotations);
    return 0;
}

static void function_dealloc(PyObject *self) noexcept {
    FunctionObject *func = as_function(self);
    // Untracking comes first: the releases below can run code that starts a collection, which must
    // not traverse an object half torn down.
    PyObject_GC_UnTrack(self);
    // Weak references are cut off while the fields are still whole, because their callbacks can
    // run arbitrary code.
    if (func->weakrefs != nullptr)
        PyObject_ClearWeakRefs(self);
    (void)function_clear(self);
    Py_CLEAR(func->globals);
    Py_CLEAR(func->code);
    // Matches the PyObject_GC_New in function_new; the memory goes back only after the last field
    // is released.
    PyObject_GC_Del(self);
}

// The object's lazily made and assignable fields (name, qualified name, doc, annotations) are read
// and written under its own lock, where threads run at once: two first reads make one value, and a
// setter's replacement cannot free a value that a reader is taking. A replaced value is released
// once the lock is given back, since releasing it can run code.

// The field's value with a reference of the caller's own, or null.
static PyObject *field_taken(PyObject *self, PyObject *const &field) noexcept {
    PyObject *value;
    RI_BEGIN_OBJECT_SECTION(self);
    value = field;
    Py_XINCREF(value);
    RI_END_OBJECT_SECTION();
    return value;
}

// Puts a new reference into the field and releases the value it held.
static void field_replace(PyObject *self, PyObject *&field, PyObject *value) noexcept {
    PyObject *old;
    RI_BEGIN_OBJECT_SECTION(self);
    old = field;
    field = value;
    RI_END_OBJECT_SECTION();
    Py_XDECREF(old);
}

static PyObject *function_repr(PyObject *self) noexcept {
    FunctionObject *func = as_function(self);
    Ref qualname = Ref::steal(field_taken(self, func->qualname));
    if (qualname)
        return PyUnicode_FromFormat("<function %U at %p>", qualname.get(), self);
    return PyUnicode_FromFormat("<function %s at %p>", func->record->ml_name, self);
}

// Read through the class: the function itself; through an instance: a new bound method.
static PyObject *function_descr_get(PyObject *self, PyObject *obj, PyObject *) noexcept {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    // The bound method puts obj in front of the arguments: obj.m(x) arrives at the entry routine
    // as two arguments, obj and x, which is the count add_entry expects. PyMethod_New refuses a
    // null self, so the class read has to be handled above.
    return PyMethod_New(self, obj);
}

// Pickled and copied by reference, as the interpreter treats its own functions.
static PyObject *function_reduce(PyObject *self, PyObject *) noexcept {
    FunctionObject *func = as_function(self);
    PyObject *qualname = field_taken(self, func->qualname);
    if (qualname == nullptr)
        return PyUnicode_FromString(func->record->ml_name);
    return qualname;
}

static PyObject *function_get_name(PyObject *self, void *) noexcept {
    FunctionObject *func = as_function(self);
    PyObject *name;
    RI_BEGIN_OBJECT_SECTION(self);
    if (func->name == nullptr)
        func->name = PyUnicode_InternFromString(func->record->ml_name);
    name = func->name;
    Py_XINCREF(name);
    RI_END_OBJECT_SECTION();
    return name;
}

// Sets a field that only text may hold, as the interpreter's functions do for their names.
static int set_text_field(PyObject *self, PyObject *&field, PyObject *value, const char *message) noexcept {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    Py_INCREF(value);
    field_replace(self, field, value);
    return 0;
}

static int function_set_name(PyObject *self, PyObject *value, void *) noexcept {
    return set_text_field(self, as_function(self)->name, value, "__name__ must be set to a string object");
}

static PyObject *function_get_qualname(PyObject *self, void *) noexcept {
    PyObject *qualname = field_taken(self, as_function(self)->qualname);
    if (qualname == nullptr)
        return function_get_name(self, nullptr);
    return qualname;
}

static int function_set_qualname(PyObject *self, PyObject *value, void *) noexcept {
    return set_text_field(self, as_function(self)->qualname, value, "__qualname__ must be set to a string object");
}

static PyObject *function_get_doc(PyObject *self, void *) noexcept {
    PyObject *doc = field_taken(self, as_function(self)->doc);
    if (doc == nullptr) {
        doc = Py_None;
        Py_INCREF(doc);
    }
    return doc;
}

static int function_set_doc(PyObject *self, PyObject *value, void *) noexcept {
    if (value == nullptr)
        value = Py_None;
    Py_INCREF(value);
    field_replace(self, as_function(self)->doc, value);
    return 0;
}

static PyObject *function_get_code(PyObject *self, void *) noexcept {
    PyObject *code = as_function(self)->code;
    // Needs no null check: function_new sets the code, no setter replaces it and function_clear
    // leaves it.
    Py_INCREF(code);
    return code;
}

// Serves the attributes for closure and defaults. Their rows have no setter, so assigning to them
// raises AttributeError.
static PyObject *function_get_none(PyObject *, void *) noexcept { Py_RETURN_NONE; }

static PyObject *function_get_false(PyObject *, void *) noexcept { Py_RETURN_FALSE; }

static PyObject *function_get_annotations(PyObject *self, void *) noexcept {
    FunctionObject *func = as_function(self);
    PyObject *annotations = field_taken(self, func->annotations);
    if (annotations != nullptr)
        return annotations;
    Ref made = Ref::steal(PyDict_New());
    if (!made)
        return nullptr;
    // Making it can start a collection whose code assigns the attribute first, and another thread
    // can assign it meanwhile: a value found now stays.
    RI_BEGIN_OBJECT_SECTION(self);
    if (func->annotations == nullptr)
        func->annotations = made.release();
    annotations = func->annotations;
    Py_INCREF(annotations);
    RI_END_OBJECT_SECTION();
    return annotations;
}

static int function_set_annotations(PyObject *self, PyObject *value, void *) noexcept {
    if (value == Py_None)
        value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XINCREF(value);
    field_replace(self, as_function(self)->annotations, value);
    return 0;
}

// The func_* rows are the older names of the same attributes, which code that inspects functions still reads.
static PyGetSetDef g_function_getset[] = {
    {"__name__", function_get_name, function_set_name, nullptr, nullptr},
    {"func_name", function_get_name, function_set_name, nullptr, nullptr},
    {"__qualname__", function_get_qualname, function_set_qualname, nullptr, nullptr},
    {"__doc__", function_get_doc, function_set_doc, nullptr, nullptr},
    {"func_doc", function_get_doc, function_set_doc, nullptr, nullptr},
    {"__code__", function_get_code, nullptr, nullptr, nullptr},
    {"func_code", function_get_code, nullptr, nullptr, nullptr},
    {"__closure__", function_get_none, nullptr, nullptr, nullptr},
    {"func_closure", function_get_none, nullptr, nullptr, nullptr},
    {"__defaults__", function_get_none, nullptr, nullptr, nullptr},
    {"func_defaults", function_get_none, nullptr, nullptr, nullptr},
    {"__kwdefaults__", function_get_none, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"func_dict", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__annotations__", function_get_annotations, function_set_annotations, nullptr, nullptr},
    // asyncio.iscoroutinefunction asks functions that are not its own; these are never coroutines.
    {"_is_coroutine", function_get_false, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// T_OBJECT reads a null field as None, which is what __module__ gives after function_clear. The
// globals rows are read-only, which keeps that field from ever becoming null under a live
// function.
static PyMemberDef g_function_members[] = {
    {const_cast<char *>("__module__"), T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
    {const_cast<char *>("__globals__"), T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},
    {const_cast<char *>("func_globals"), T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

static PyMethodDef g_function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

namespace {
RI_TYPE_DEFINITION_BEGIN
PyTypeObject g_function_type = {
    // The header macro ends in its own comma, which clang-format does not know.
    // clang-format off
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = RI_MODULE_FULL_NAME ".function",
    // clang-format on
    .tp_basicsize = sizeof(FunctionObject),
    .tp_itemsize = 0,
    .tp_dealloc = function_dealloc,
    RI_TYPE_FIELD_AFTER_DEALLOC(offsetof(FunctionObject, vectorcall)),
    .tp_getattr = nullptr,
    .tp_setattr = nullptr,
    .tp_as_async = nullptr,
    .tp_repr = function_repr,
    .tp_as_number = nullptr,
    .tp_as_sequence = nullptr,
    .tp_as_mapping = nullptr,
    .tp_hash = nullptr,
    .tp_call = function_call,
    .tp_str = nullptr,
    .tp_getattro = PyObject_GenericGetAttr,
    .tp_setattro = PyObject_GenericSetAttr,
    .tp_as_buffer = nullptr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | kHostVectorcallFlags,
    .tp_doc = nullptr,
    .tp_traverse = function_traverse,
    .tp_clear = function_clear,
    .tp_richcompare = nullptr,
    .tp_weaklistoffset = offsetof(FunctionObject, weakrefs),
    .tp_iter = nullptr,
    .tp_iternext = nullptr,
    .tp_methods = g_function_methods,
    .tp_members = g_function_members,
    .tp_getset = g_function_getset,
    .tp_base = nullptr,
    .tp_dict = nullptr,
    .tp_descr_get = function_descr_get,
    .tp_descr_set = nullptr,
    .tp_dictoffset = offsetof(FunctionObject, dict),
    .tp_init = nullptr,
    .tp_alloc = nullptr,
    .tp_new = nullptr,
    .tp_free = nullptr,
    .tp_is_gc = nullptr,
    .tp_bases = nullptr,
    .tp_mro = nullptr,
    .tp_cache = nullptr,
    .tp_subclasses = nullptr,
    .tp_weaklist = nullptr,
    .tp_del = nullptr,
    .tp_version_tag = 0,
    RI_TYPE_FIELDS_FROM_FINALIZE(nullptr, nullptr),
};
RI_TYPE_DEFINITION_END
}  // namespace

// Has to succeed before the first function_new: PyType_Ready fills in the metatype and base left
// null above and builds the type's dictionary from the three tables. Returns -1 with an exception
// pending on failure.
static int ready_function_type() noexcept { return PyType_Ready(&g_function_type); }

// Takes its own reference to each object passed in, so the caller keeps its own. The record is
// held by bare pointer and must outlive the function. Allocation is the one step that can fail, so
// there is no partly built object to undo.
static PyObject *function_new(PyMethodDef *record, HostVectorcall vectorcall, PyObject *qualname, PyObject *module,
                              PyObject *globals, PyObject *code) noexcept {
    auto *func = PyObject_GC_New(FunctionObject, &g_function_type);
    if (func == nullptr)
        return nullptr;
    func->record = record;
    host_set_vectorcall(func, vectorcall);
    // PyObject_GC_New does not zero the fields, so each must be set here, the null ones included;
    // a field added to the struct needs its line too.
    func->name = nullptr;
    Py_INCREF(qualname);
    func->qualname = qualname;
    Py_INCREF(module);
    func->module = module;
    Py_INCREF(Py_None);
    func->doc = Py_None;
    Py_INCREF(globals);
    func->globals = globals;
    Py_INCREF(code);
    func->code = code;
    func->dict = nullptr;
    func->annotations = nullptr;
    func->weakrefs = nullptr;
    // Tracked last, because from here on a collection may traverse the object and would follow any
    // field not yet set.
    PyObject_GC_Track(func);
    return reinterpret_cast<PyObject *>(func);
}
