// `append` on a target that is not exactly a list: the host's attribute rules, without making a
// bound method when `append` is a plain method of the target's type; and the call of what they find.
#include "routeinfo.h"

// The outbound call: positional arguments only, straight into the fast entry when the callable is
// one of the module's own function objects.
static PyObject *call_positional(PyObject *callable, PyObject *const *args, Py_ssize_t nargs) noexcept {
    if (Py_TYPE(callable) == &g_function_type) {
        // The host's call protocol would guard the C stack here; without it, an append that is
        // one of these functions working on itself would recurse until the process dies.
        if (Py_EnterRecursiveCall(" while calling a Python object"))
            return nullptr;
        PyObject *result = function_fast_call(callable, args, nargs, nullptr);
        Py_LeaveRecursiveCall();
        return result;
    }
    return host_call_positional(callable, args, nargs);
}

// Calls with positional arguments and drops the result: 0, or -1 with the call's error pending.
static int call_discarding_result(PyObject *callable, PyObject *const *args, Py_ssize_t nargs) noexcept {
    PyObject *result = call_positional(callable, args, nargs);
    if (result == nullptr)
        return -1;
    Py_DECREF(result);
    return 0;
}

// The module's own function type counts through PyType_IsSubtype, which is true for the type itself.
static bool is_plain_method(PyTypeObject *type) noexcept {
    return type == &PyFunction_Type || type == &PyMethodDescr_Type || PyType_IsSubtype(type, &g_function_type);
}

// Calls a looked-up `append` value with the route; a bound method of the target itself is unpacked.
static int call_append_value(Ref value, PyObject *target, PyObject *route) noexcept {
    if (!value)
        return -1;
    PyObject *obj = value.get();
    if (Py_TYPE(obj) == &PyMethod_Type && PyMethod_GET_SELF(obj) == target) {
        Ref func = Ref::borrow(PyMethod_GET_FUNCTION(obj));
        value = Ref();
        PyObject *args[2] = {target, route};
        return call_discarding_result(func.get(), args, 2);
    }
    return call_discarding_result(obj, &route, 1);
}

// Calls a get operation with the target's current type as owner, as the host's attribute rules
// do, and the value it gives. The owner is held for the call: preparing the call can start a
// collection whose code re-types the target and releases the type.
static int call_descriptor_get(Ref descr, descrgetfunc get, PyObject *target, PyObject *route) noexcept {
    Ref owner = Ref::borrow(reinterpret_cast<PyObject *>(Py_TYPE(target)));
    Ref value = Ref::steal(get(descr.get(), target, owner.get()));
    owner = Ref();
    descr = Ref();
    return call_append_value(moved(value), target, route);
}

// The target's own `append`, held, or null when its attribute dictionary has none; a failed lookup
// counts as absence, as in the host's attribute rules. The dictionary is held for its lookup: a key's
// comparison can clear it, replace it or release it.
// Both are taken with references of their own from the host's lookups, which is what keeps them
// alive where threads run at once.
[[gnu::always_inline]] static inline Ref find_in_instance_dict(PyObject *target, PyObject *name) noexcept {
    Ref dict = host_instance_dict(target);
    if (!dict)
        return Ref();
    Ref value = host_dict_lookup(dict.get(), name);
    if (!value)
        PyErr_Clear();
    return value;
}

// No `append` in the type: the target's attribute dictionary, else the message that names the
// type: the type the lookup began with, or, where the host names the type at the time of the
// error, the target's type then. The type named is held for the message: code that the lookup or
// the formatting runs (a key's comparison, a collection) can re-type the target and release it.
RI_COLD static int append_from_instance(PyObject *target, PyTypeObject *type, PyObject *route) noexcept {
    Ref held_type = Ref::borrow(reinterpret_cast<PyObject *>(type));
    PyObject *name = g_names.append;
    Ref value = find_in_instance_dict(target, name);
    if (value)
        return call_append_value(moved(value), target, route);
    if (kHostNamesTheTypeAtTheError)
        held_type = Ref::borrow(reinterpret_cast<PyObject *>(Py_TYPE(target)));
    PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%U'",
                 reinterpret_cast<PyTypeObject *>(held_type.get())->tp_name, name);
    return -1;
}

// After a failed read of an object that keeps its attributes inline: what the target's type holds
// now says what the failure means, as in append_through_method's own order. It counts as the
// instance's absence, as a failed lookup does in find_in_instance_dict, except where the type's
// `append` has a get operation of its own: the read has then run it, and its error, or the
// lookup's, stands as the host raises it. With nothing in the type, the module's message, the type
// named as append_from_instance names it (`held_type`, the type the read began with). The pending
// error is kept apart while the type is searched.
RI_COLD static int append_after_failed_read(PyObject *target, Ref held_type, PyObject *route) noexcept {
    PyThreadState *tstate = host_thread_state();
    SavedException failure = take_pending_exception(tstate);
    Ref descr = host_type_lookup(Py_TYPE(target), g_names.append);
    if (!descr) {
        release_saved_exception(failure);
        if (kHostNamesTheTypeAtTheError)
            held_type = Ref::borrow(reinterpret_cast<PyObject *>(Py_TYPE(target)));
        PyErr_Format(PyExc_AttributeError, "'%.200s' object has no attribute '%U'",
                     reinterpret_cast<PyTypeObject *>(held_type.get())->tp_name, g_names.append);
        return -1;
    }
    PyTypeObject *descr_type = Py_TYPE(descr.get());
    bool plain_method = is_plain_method(descr_type);
    if (!plain_method && descr_type->tp_descr_get != nullptr) {
        restore_pending_exception(tstate, failure);
        return -1;
    }
    release_saved_exception(failure);
    if (plain_method) {
        PyObject *args[2] = {target, route};
        return call_discarding_result(descr.get(), args, 2);
    }
    return call_discarding_result(descr.get(), &route, 1);
}

// A target whose type keeps its attributes inline (from 3.11): its dictionary pointer would make
// the dictionary, so the host's own read, which reads them where they are and applies what the type
// holds where the instance has nothing, finds `append`; a plain method of the type comes unbound
// where the host's read can leave it so.
static int append_through_host_read(PyObject *target, PyObject *route) noexcept {
    Ref held_type = Ref::borrow(reinterpret_cast<PyObject *>(Py_TYPE(target)));
    PyObject *found = nullptr;
    int unbound = host_read_method(target, g_names.append, &found);
    Ref value = Ref::steal(found);
    if (!value)
        return append_after_failed_read(target, moved(held_type), route);
    held_type = Ref();
    if (unbound) {
        PyObject *args[2] = {target, route};
        return call_discarding_result(value.get(), args, 2);
    }
    return call_append_value(moved(value), target, route);
}

// The host's generic order, to find what target.append finds: data descriptor, instance dictionary, the rest.
static int append_through_method(PyObject *target, PyObject *route) noexcept {
    PyTypeObject *type = Py_TYPE(target);
    PyObject *name = g_names.append;
    if (type->tp_getattro != PyObject_GenericGetAttr) {
        PyObject *value =
            type->tp_getattro != nullptr ? type->tp_getattro(target, name) : PyObject_GetAttr(target, name);
        return call_append_value(Ref::steal(value), target, route);
    }
    if (type->tp_dict == nullptr && PyType_Ready(type) < 0)
        return -1;
    if (!host_dict_pointer_makes_nothing(type))
        return append_through_host_read(target, route);
    Ref descr = host_type_lookup(type, name);  // held: a store in the type can release it
    if (!descr)
        return append_from_instance(target, type, route);
    if (kHostCachesTypeMethods)
        method_cache_offer(target, type, descr.get());
    // `type` is not read again: the lookups below run code that can re-type the target.
    PyTypeObject *descr_type = Py_TYPE(descr.get());
    bool plain_method = is_plain_method(descr_type);
    descrgetfunc get = nullptr;
    if (!plain_method) {
        get = descr_type->tp_descr_get;
        if (get != nullptr && descr_type->tp_descr_set != nullptr)
            return call_descriptor_get(moved(descr), get, target, route);
    }
    Ref value = find_in_instance_dict(target, name);
    if (value) {
        descr = Ref();
        return call_append_value(moved(value), target, route);
    }
    if (plain_method) {
        PyObject *args[2] = {target, route};
        return call_discarding_result(descr.get(), args, 2);
    }
    if (get != nullptr)
        return call_descriptor_get(moved(descr), get, target, route);
    return call_discarding_result(descr.get(), &route, 1);
}
