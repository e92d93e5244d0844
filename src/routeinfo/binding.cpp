// Binding by keyword: per-parameter lookup by identity, then by content; then the keywords left over.
#include "routeinfo.h"

// 1 equal, 0 not, -1 with an exception pending. Two exact text objects are compared here, with
// the cheapest test that can tell them apart first: the lengths; the stored hashes, when both are
// computed (computing one would cost more than comparing); the kinds, since a text is stored at the
// narrowest width that holds it, so equal texts have equal kinds, and the units below are read at
// one kind; the first units, which tell most different names of one length apart without calling
// memcmp.
static int keyword_name_equals(PyObject *a, PyObject *b) noexcept {
    if (a == b)
        return 1;
    if (Py_TYPE(a) == &PyUnicode_Type && Py_TYPE(b) == &PyUnicode_Type) {
        if (host_text_ready(a) < 0 || host_text_ready(b) < 0)
            return -1;
        Py_ssize_t length = PyUnicode_GET_LENGTH(a);
        if (length != PyUnicode_GET_LENGTH(b))
            return 0;
        // Read as the host caches them: another thread may be storing one at this moment.
        Py_hash_t hash_a = host_text_cached_hash(a);
        Py_hash_t hash_b = host_text_cached_hash(b);
        if (hash_a != hash_b && hash_a != -1 && hash_b != -1)
            return 0;
        unsigned int kind = PyUnicode_KIND(a);
        if (kind != PyUnicode_KIND(b))
            return 0;
        const void *data_a = PyUnicode_DATA(a);
        const void *data_b = PyUnicode_DATA(b);
        if (PyUnicode_READ(kind, data_a, 0) != PyUnicode_READ(kind, data_b, 0))
            return 0;
        if (length == 1)
            return 1;
        return memcmp(data_a, data_b, static_cast<size_t>(length) * kind) == 0;
    }
    // None and exact text are never equal, and neither type's comparison runs other code: the rich
    // comparison would only ask both and fall back to identity, so its answer is known.
    if ((a == Py_None && PyUnicode_CheckExact(b)) || (b == Py_None && PyUnicode_CheckExact(a)))
        return 0;
    PyObject *result = PyObject_RichCompare(a, b, Py_EQ);
    if (result == nullptr)
        return -1;
    int equal;
    if (result == Py_True)
        equal = 1;
    else if (result == Py_False || result == Py_None)
        equal = 0;
    else
        equal = PyObject_IsTrue(result);
    Py_DECREF(result);
    return equal;
}

// The equality pass of find_keyword_value, out of line: interned names find their value in the
// identity pass.
[[gnu::noinline]] static PyObject *find_keyword_value_by_content(PyObject *kwnames, PyObject *const *kwvalues,
                                                                 PyObject *param_name) noexcept {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < count; j++) {
        int equal = keyword_name_equals(param_name, PyTuple_GET_ITEM(kwnames, j));
        if (equal > 0)
            return kwvalues[j];
        if (equal < 0)
            return nullptr;
    }
    return nullptr;
}

// The borrowed value passed under the parameter's name, or null; a pending exception tells a
// failure from absence.
static PyObject *find_keyword_value(PyObject *kwnames, PyObject *const *kwvalues, PyObject *param_name) noexcept {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < count; j++) {
        if (PyTuple_GET_ITEM(kwnames, j) == param_name)
            return kwvalues[j];
    }
    return find_keyword_value_by_content(kwnames, kwvalues, param_name);
}

// 1 when the names are equal by identity or content, 0 when not, -1 with an exception pending.
static int same_text(PyObject *param_name, PyObject *keyword, Py_ssize_t keyword_length) noexcept {
    if (PyUnicode_GET_LENGTH(param_name) != keyword_length)
        return 0;
    int order = PyUnicode_Compare(param_name, keyword);
    if (order == 0)
        return 1;
    return order < 0 && PyErr_Occurred() ? -1 : 0;
}

RI_COLD static int raise_multiple_values(const char *method_name, PyObject *keyword) noexcept {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", method_name, keyword);
    return -1;
}

// The names' walk in order, as the host binds keywords: each keyword fills the slot of its parameter,
// and a later keyword of a parameter that a keyword filled already is a repeat (a names tuple can
// hold a name twice, and a dictionary two equal names of different types).
static int bind_remaining_keywords(PyObject *kwnames, PyObject *const *kwvalues, PyObject *const *param_names,
                                   PyObject **slots, Py_ssize_t param_count, Py_ssize_t nargs,
                                   const char *method_name) noexcept {
    Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    bool filled[2] = {false, false};  // by a keyword of this walk, per parameter
    for (Py_ssize_t j = 0; j < count; j++) {
        PyObject *keyword = PyTuple_GET_ITEM(kwnames, j);
        Py_ssize_t i = nargs;
        while (i < param_count && param_names[i] != keyword)
            i++;
        if (i < param_count) {
            if (filled[i])
                return raise_multiple_values(method_name, keyword);
            filled[i] = true;
            slots[i] = kwvalues[j];
            continue;
        }
        // Own references for the slow path: the keyword and value outlive what it runs, whoever owns the tuple.
        Ref held_keyword = Ref::borrow(keyword);
        Ref held_value = Ref::borrow(kwvalues[j]);
        // The length field of a text object is valid only once it is ready.
        if (host_text_ready(keyword) < 0)
            return -1;
        Py_ssize_t length = PyUnicode_GET_LENGTH(keyword);
        bool bound = false;
        for (i = nargs; i < param_count && !bound; i++) {
            int equal = same_text(param_names[i], keyword, length);
            if (equal < 0)
                return -1;
            if (equal > 0) {
                if (filled[i])
                    return raise_multiple_values(method_name, keyword);
                filled[i] = true;
                slots[i] = kwvalues[j];
                bound = true;
            }
        }
        if (bound)
            continue;
        for (i = 0; i < nargs && i < param_count; i++) {
            int equal = param_names[i] == keyword ? 1 : same_text(param_names[i], keyword, length);
            if (equal < 0)
                return -1;
            if (equal > 0)
                return raise_multiple_values(method_name, keyword);
        }
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", method_name, keyword);
        return -1;
    }
    return 0;
}

static void raise_argument_count_error(const char *method_name, Py_ssize_t param_count, Py_ssize_t given) noexcept {
    // The one format of every count message, whose word can be "at least" or "at most": all required, "exactly".
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", method_name, "exactly",
                 param_count, param_count != 1 ? "s" : "", given);
}

static BindStatus bind_with_keywords(MethodIndex method, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                                     PyObject **slots) noexcept {
    const MethodRow &row = kMethodRows[method];
    const Py_ssize_t param_count = row.param_count;
    PyObject *const param_names[2] = {g_names.self, g_names.route};  // a row's are the first param_count
    if (nargs > param_count) {
        raise_argument_count_error(row.name, param_count, nargs);
        return BindStatus::count_error;
    }
    for (Py_ssize_t i = 0; i < nargs; i++)
        slots[i] = args[i];
    PyObject *const *kwvalues = args + nargs;
    Py_ssize_t remaining = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = nargs; i < param_count; i++) {
        PyObject *value = find_keyword_value(kwnames, kwvalues, param_names[i]);
        if (value == nullptr) {
            if (PyErr_Occurred())
                return i == 0 ? BindStatus::self_lookup_failed : BindStatus::route_lookup_failed;
            if (i == 0) {
                raise_argument_count_error(row.name, param_count, nargs);
                return BindStatus::count_error;
            }
            raise_argument_count_error(row.name, param_count, 1);
            return BindStatus::route_missing;
        }
        slots[i] = value;
        remaining--;
    }
    if (remaining > 0 &&
        bind_remaining_keywords(kwnames, kwvalues, param_names, slots, param_count, nargs, row.name) < 0)
        return BindStatus::remaining_failed;
    return BindStatus::ok;
}
