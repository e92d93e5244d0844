// The per-type cache of `append` where it is a C method: from 3.11, an append to a target whose
// type's `append` is a method descriptor of a C function of one argument (a list subclass that keeps
// list.append, a deque) calls that function directly, as the host's specialised instructions do for
// the pure class. Every other target goes the generic way (append.cpp), and so does this one while
// its instance has attributes of its own.
#include "routeinfo.h"

// A type whose `append` was found to be such a method while the type had the version tag `version`.
// The function is the descriptor's, borrowed: while the type keeps that tag, its lookup finds the
// same descriptor, which the dictionary of the type or of a base holds. A type that has gone leaves
// its entry behind, harmless: no type ever has that tag again.
struct MethodCacheEntry {
    PyTypeObject *type;      // null: an empty entry
    unsigned int version;    // never 0 in an entry that has a type
    Py_ssize_t dict_offset;  // where an instance's dictionary pointer lies from it; 0: it has none
    PyCFunction function;    // the descriptor's C function, of one argument after the target
};

// Entries by the low bits of the version tag, which the host hands out in sequence, so that the
// few types a program appends to rarely share an entry.
static constexpr unsigned int kMethodCacheSize = 8;
static_assert((kMethodCacheSize & (kMethodCacheSize - 1)) == 0, "the cache's size is a power of two");
static MethodCacheEntry g_method_cache[kMethodCacheSize];

// The reads and writes of the entries, each in one place.
static inline MethodCacheEntry *method_cache_slot(unsigned int version) noexcept {
    return &g_method_cache[version & (kMethodCacheSize - 1)];
}

// The type's entry at its current version tag, or null.
static inline const MethodCacheEntry *method_cache_find(PyTypeObject *type) noexcept {
    unsigned int version = host_type_version(type);
    const MethodCacheEntry *entry = method_cache_slot(version);
    if (RI_LIKELY(entry->type == type && entry->version == version))
        return entry;
    return nullptr;
}

static void method_cache_store(PyTypeObject *type, unsigned int version, PyCFunction function,
                               Py_ssize_t dict_offset) noexcept {
    MethodCacheEntry *entry = method_cache_slot(version);
    entry->type = type;
    entry->version = version;
    entry->dict_offset = dict_offset;
    entry->function = function;
}

// Called with what the lookup of `append` on the target's type has just found, before anything else
// has run: keeps it when it is a method descriptor of a one-argument C function whose own type the
// target's type derives from (the check that the host's descriptor makes on every call; `class X:
// append = list.append` fails it), and when the instance's dictionary pointer can be read without
// making a dictionary, at the same place in every instance. Types without a valid version tag are
// not kept.
static void method_cache_offer(PyObject *target, PyTypeObject *type, PyObject *found) noexcept {
    if (!kHostCachesTypeMethods || Py_TYPE(found) != &PyMethodDescr_Type)
        return;
    auto *descr = reinterpret_cast<PyMethodDescrObject *>(found);
    if ((descr->d_method->ml_flags & ~METH_COEXIST) != METH_O)
        return;
    if (!PyType_IsSubtype(type, PyDescr_TYPE(descr)) || !host_dict_pointer_makes_nothing(type))
        return;
    Py_ssize_t dict_offset = 0;
    if (type->tp_dictoffset != 0) {
        if (!host_dict_pointer_is_fixed(type))
            return;
        PyObject **dict_ptr = _PyObject_GetDictPtr(target);
        if (dict_ptr == nullptr)
            return;
        dict_offset = reinterpret_cast<char *>(dict_ptr) - reinterpret_cast<char *>(target);
    }
    unsigned int version = host_type_version(type);
    if (version == 0)
        return;
    method_cache_store(type, version, descr->d_method->ml_meth, dict_offset);
}

// Whether the instance has attributes of its own, which could hold an `append` before the type's:
// any dictionary that is not empty sends the append the generic way, which looks `append` up in it.
static inline bool has_own_attributes(PyObject *target, Py_ssize_t dict_offset) noexcept {
    PyObject *dict = *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(target) + dict_offset);
    return dict != nullptr && PyDict_GET_SIZE(dict) != 0;
}

static int append_through_cached_method(PyObject *target, PyObject *route) noexcept {
    const MethodCacheEntry *entry = method_cache_find(Py_TYPE(target));
    if (entry == nullptr || (entry->dict_offset != 0 && has_own_attributes(target, entry->dict_offset)))
        return append_through_method(target, route);
    // No guard of the C stack, unlike the host's call of the descriptor: a C method reaches the
    // module again only through Python frames, which the host counts, or through a call of one of
    // the module's functions, whose entry counts itself.
    PyObject *result = entry->function(target, route);
    if (RI_UNLIKELY(result == nullptr))
        return -1;
    Py_DECREF(result);
    return 0;
}
