// The bodies of the three methods: start the routes list, return it, append one route to it.
#include "routeinfo.h"

// The type's slot is called directly: the name is interned text, so what PyObject_GetAttr does
// before the same call (check the name's type) is already done. A type without the slot has at
// most the older char * form, which PyObject_GetAttr handles, and raises the AttributeError else.
static inline PyObject *read_routes(PyObject *self) noexcept {
    getattrofunc getattro = Py_TYPE(self)->tp_getattro;
    PyObject *name = g_names.gke_export_routes;
    return getattro != nullptr ? getattro(self, name) : PyObject_GetAttr(self, name);
}

// self.gke_export_routes = []
static inline PyObject *init_body(PyObject *self) noexcept {
    PyObject *list = PyList_New(0);
    if (RI_UNLIKELY(list == nullptr))
        return record_method_failure(kInit, __LINE__, kMethodRows[kInit].body_line);
    // As in read_routes; PyObject_SetAttr would also intern the name, which is interned already.
    setattrofunc setattro = Py_TYPE(self)->tp_setattro;
    PyObject *name = g_names.gke_export_routes;
    int status = setattro != nullptr ? setattro(self, name, list) : PyObject_SetAttr(self, name, list);
    Py_DECREF(list);
    if (RI_UNLIKELY(status < 0))
        return record_method_failure(kInit, __LINE__, kMethodRows[kInit].body_line);
    Py_RETURN_NONE;
}

// return self.gke_export_routes
static inline PyObject *get_body(PyObject *self) noexcept {
    PyObject *routes = read_routes(self);
    if (RI_UNLIKELY(routes == nullptr))
        return record_method_failure(kGet, __LINE__, kMethodRows[kGet].body_line);
    return routes;
}

// Releases the target, then records the failure of the append.
RI_COLD static PyObject *record_append_failure(PyObject *target, int build_line) noexcept {
    Py_DECREF(target);
    return record_method_failure(kAdd, build_line, kMethodRows[kAdd].body_line);
}

// Where threads run at once: the append to an exact list, under the list's own lock, so that
// another thread's append, resize or sort of the list waits, no store is lost and the size never
// goes back; in place as add_body's (below), else through PyList_Append, which takes the lock
// itself. 0, or -1 with the error pending.
[[maybe_unused]] static inline int append_to_list_locked(PyObject *target, PyObject *route) noexcept {
    auto *list = reinterpret_cast<PyListObject *>(target);
    bool stored = false;
    RI_BEGIN_OBJECT_SECTION(target);
    Py_ssize_t length = Py_SIZE(list);
    Py_ssize_t allocated = list->allocated;
    if (RI_LIKELY((allocated >> 1) < length && length < allocated)) {
        Py_INCREF(route);
        host_list_store_last(list, length, route);
        stored = true;
    }
    RI_END_OBJECT_SECTION();
    return RI_LIKELY(stored) ? 0 : PyList_Append(target, route);
}

// self.gke_export_routes.append(route)
static inline PyObject *add_body(PyObject *self, PyObject *route) noexcept {
    PyObject *target = read_routes(self);
    if (RI_UNLIKELY(target == nullptr))
        return record_method_failure(kAdd, __LINE__, kMethodRows[kAdd].body_line);
    if (RI_LIKELY(Py_TYPE(target) == &PyList_Type)) {
        if constexpr (kHostRunsThreadsAtOnce) {
            if (RI_UNLIKELY(append_to_list_locked(target, route) < 0))
                return record_append_failure(target, __LINE__);
        } else {
            auto *list = reinterpret_cast<PyListObject *>(target);
            Py_ssize_t length = Py_SIZE(list);
            Py_ssize_t allocated = list->allocated;
            // In place only when the block has room and is above half full: at or below half,
            // PyList_Append's resize may shrink the block. The comparison is signed on purpose:
            // while list.sort runs, the list's allocated is -1 and its item array null, so length <
            // allocated fails and an append during a sort goes through PyList_Append, which gives
            // the list a new array that the sort then finds and reports as a modification.
            if (RI_LIKELY((allocated >> 1) < length && length < allocated)) {
                Py_INCREF(route);
                host_list_store_last(list, length, route);
            } else {
                if (RI_UNLIKELY(PyList_Append(target, route) < 0))
                    return record_append_failure(target, __LINE__);
            }
        }
    } else {
        if (RI_UNLIKELY(append_to_other_target(target, route) < 0))
            return record_append_failure(target, __LINE__);
    }
    Py_DECREF(target);
    Py_RETURN_NONE;
}
