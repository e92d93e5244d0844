// Keyword matching of the binding layer, called directly: text objects of every kind, with and
// without a computed hash, not yet made ready, and under a failing allocator. These are states
// that a keyword dictionary cannot deliver (its keys are always hashed and ready), but the routines
// take any keyword-names tuple.
#include "tavro_gcp/res/RouteInfo.cpp"
#include "embedded_python.h"

#include <wchar.h>

namespace {

using routeinfo_test::FailingAllocator;
using routeinfo_test::PythonTest;

Py_hash_t cached_hash(PyObject *text) { return reinterpret_cast<PyASCIIObject *>(text)->hash; }

// A new text object of the given code points whose hash is not computed yet.
PyObject *fresh_text(const Py_UCS4 *units, Py_ssize_t length) {
    PyObject *text = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, units, length);
    EXPECT_NE(text, nullptr);
    return text;
}

PyObject *fresh_text(const char *utf8) {
    // Texts of length 0 and 1 may be shared singletons with a computed hash; longer ones are new.
    PyObject *text = PyUnicode_FromString(utf8);
    EXPECT_NE(text, nullptr);
    if (strlen(utf8) > 1) {
        EXPECT_EQ(cached_hash(text), -1);
    }
    return text;
}

PyObject *interned(const char *utf8) {
    PyObject *text = PyUnicode_InternFromString(utf8);
    EXPECT_NE(text, nullptr);
    EXPECT_NE(PyObject_Hash(text), -1);
    return text;
}

// A text object in the legacy representation, not made ready: only its wide-character buffer
// holds the text until _PyUnicode_Ready runs. From 3.12 there is no such representation: every
// text object is ready when it exists, and the tests of unready text skip (LEGACY_TEXT_ONLY).
#if PY_VERSION_HEX < 0x030C0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
PyObject *not_ready_text(const wchar_t *text) {
    Py_ssize_t length = static_cast<Py_ssize_t>(wcslen(text));
    PyObject *obj = PyUnicode_FromUnicode(nullptr, length);
    EXPECT_NE(obj, nullptr);
    Py_UNICODE *buffer = PyUnicode_AS_UNICODE(obj);
    for (Py_ssize_t i = 0; i < length; i++)
        buffer[i] = text[i];
    EXPECT_FALSE(PyUnicode_IS_READY(obj));
    return obj;
}
#pragma GCC diagnostic pop
#define LEGACY_TEXT_ONLY() static_cast<void>(0)
#else
PyObject *not_ready_text(const wchar_t *text) {
    return PyUnicode_FromWideChar(text, static_cast<Py_ssize_t>(wcslen(text)));
}
#define LEGACY_TEXT_ONLY() GTEST_SKIP() << "from 3.12 every text object is ready when it exists"
#endif

// Takes the pending exception and tells whether it is of the given type with the given message.
::testing::AssertionResult takes_error(PyObject *type, const char *message) {
    PyObject *etype, *value, *tb;
    PyErr_Fetch(&etype, &value, &tb);
    if (etype == nullptr)
        return ::testing::AssertionFailure() << "no exception pending";
    PyErr_NormalizeException(&etype, &value, &tb);
    Ref held_type = Ref::steal(etype), held_value = Ref::steal(value), held_tb = Ref::steal(tb);
    if (!PyErr_GivenExceptionMatches(etype, type))
        return ::testing::AssertionFailure()
               << "exception of type " << reinterpret_cast<PyTypeObject *>(etype)->tp_name;
    if (message == nullptr)
        return ::testing::AssertionSuccess();
    Ref text = Ref::steal(PyObject_Str(value));
    const char *utf8 = text.get() != nullptr ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return ::testing::AssertionFailure() << "message not readable";
    }
    if (strcmp(utf8, message) != 0)
        return ::testing::AssertionFailure() << "message '" << utf8 << "'";
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// keyword_name_equals

struct UnitsCase {
    const char *what;
    Py_UCS4 a[4];
    Py_ssize_t a_length;
    Py_UCS4 b[4];
    Py_ssize_t b_length;
    int expected;
};

TEST_F(PythonTest, KeywordNameEqualsComparesContentAtEveryKind) {
    // Both sides new objects without a computed hash, so that the content decides.
    const UnitsCase cases[] = {
        {"equal 1-byte", {'s', 'e', 'l', 'f'}, 4, {'s', 'e', 'l', 'f'}, 4, 1},
        {"last unit differs", {'s', 'e', 'l', 'f'}, 4, {'s', 'e', 'l', 'g'}, 4, 0},
        {"first unit differs", {'s', 'e', 'l', 'f'}, 4, {'t', 'e', 'l', 'f'}, 4, 0},
        {"shorter", {'s', 'e', 'l', 'f'}, 4, {'s', 'e', 'l'}, 3, 0},
        {"equal 2-byte", {'s', 0x0100, 'l', 'f'}, 4, {'s', 0x0100, 'l', 'f'}, 4, 1},
        {"2-byte, high byte differs", {'s', 0x0100, 'l', 'f'}, 4, {'s', 0x0200, 'l', 'f'}, 4, 0},
        {"equal 4-byte", {0x1D530, 'e', 'l', 'f'}, 4, {0x1D530, 'e', 'l', 'f'}, 4, 1},
        {"4-byte, third byte differs", {'s', 'e', 0x10000, 'f'}, 4, {'s', 'e', 0x20000, 'f'}, 4, 0},
        {"kinds differ, same length", {'s', 'e', 'l', 'f'}, 4, {'s', 'e', 'l', 0x0100}, 4, 0},
        // Length 1 is decided by the first unit alone: read at the full width.
        {"one 2-byte unit, equal", {0x0100}, 1, {0x0100}, 1, 1},
        {"one 2-byte unit, high byte differs", {0x0100}, 1, {0x0200}, 1, 0},
        {"one 4-byte unit, third byte differs", {0x10000}, 1, {0x20000}, 1, 0},
        {"one 4-byte unit, equal", {0x10FFFF}, 1, {0x10FFFF}, 1, 1},
    };
    for (const UnitsCase &c : cases) {
        SCOPED_TRACE(c.what);
        Ref a = Ref::steal(fresh_text(c.a, c.a_length));
        Ref b = Ref::steal(fresh_text(c.b, c.b_length));
        ASSERT_NE(a.get(), b.get());
        EXPECT_EQ(keyword_name_equals(a.get(), b.get()), c.expected);
        EXPECT_EQ(keyword_name_equals(b.get(), a.get()), c.expected);
        EXPECT_FALSE(PyErr_Occurred());
    }
}

TEST_F(PythonTest, KeywordNameEqualsUsesOnlyHashesAlreadyComputed) {
    Ref param = Ref::steal(interned("self"));
    Ref copy = Ref::steal(fresh_text("self"));
    // One hash computed, the other not: the content decides, and no hash is computed here.
    EXPECT_EQ(keyword_name_equals(param.get(), copy.get()), 1);
    EXPECT_EQ(cached_hash(copy.get()), -1);
    // Both computed and equal.
    ASSERT_NE(PyObject_Hash(copy.get()), -1);
    EXPECT_EQ(keyword_name_equals(param.get(), copy.get()), 1);
    // Different content with both hashes computed, and with one of them missing.
    Ref other = Ref::steal(fresh_text("selg"));
    EXPECT_EQ(keyword_name_equals(param.get(), other.get()), 0);
    ASSERT_NE(PyObject_Hash(other.get()), -1);
    EXPECT_EQ(keyword_name_equals(param.get(), other.get()), 0);
    EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(PythonTest, KeywordNameEqualsMakesTextReady) {
    LEGACY_TEXT_ONLY();
    Ref param = Ref::steal(interned("self"));
    Ref same = Ref::steal(not_ready_text(L"self"));
    EXPECT_EQ(keyword_name_equals(param.get(), same.get()), 1);
    EXPECT_TRUE(PyUnicode_IS_READY(same.get()));
    Ref other = Ref::steal(not_ready_text(L"selg"));
    EXPECT_EQ(keyword_name_equals(other.get(), param.get()), 0);
    EXPECT_TRUE(PyUnicode_IS_READY(other.get()));
    Ref wide = Ref::steal(not_ready_text(L"s\u0100lf"));
    EXPECT_EQ(keyword_name_equals(param.get(), wide.get()), 0);
    EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(PythonTest, KeywordNameEqualsFailsWhenTextCannotBeMadeReady) {
    LEGACY_TEXT_ONLY();
    Ref param = Ref::steal(interned("self"));
    Ref keyword = Ref::steal(not_ready_text(L"self"));
    int result;
    {
        FailingAllocator failing;
        result = keyword_name_equals(param.get(), keyword.get());
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(takes_error(PyExc_MemoryError, nullptr));
}

TEST_F(PythonTest, KeywordNameEqualsNoneIsNeverText) {
    Ref param = Ref::steal(interned("None"));
    EXPECT_EQ(keyword_name_equals(param.get(), Py_None), 0);
    EXPECT_EQ(keyword_name_equals(Py_None, param.get()), 0);
    EXPECT_EQ(keyword_name_equals(Py_None, Py_None), 1);
    EXPECT_FALSE(PyErr_Occurred());
}

// ---------------------------------------------------------------------------
// find_keyword_value

TEST_F(PythonTest, FindKeywordValuePrefersIdentityOverAnEarlierEqualName) {
    Ref param = Ref::steal(interned("self"));
    Ref copy = Ref::steal(fresh_text("self"));
    Ref other = Ref::steal(fresh_text("route"));
    Ref v0 = Ref::steal(PyLong_FromLong(100)), v1 = Ref::steal(PyLong_FromLong(101)),
        v2 = Ref::steal(PyLong_FromLong(102));
    PyObject *values[] = {v0.get(), v1.get(), v2.get()};

    Ref identity_last = Ref::steal(PyTuple_Pack(3, copy.get(), other.get(), param.get()));
    EXPECT_EQ(find_keyword_value(identity_last.get(), values, param.get()), v2.get());

    // No identical name: the first equal one, in order.
    Ref copy2 = Ref::steal(fresh_text("self"));
    Ref by_content = Ref::steal(PyTuple_Pack(3, other.get(), copy.get(), copy2.get()));
    EXPECT_EQ(find_keyword_value(by_content.get(), values, param.get()), v1.get());

    Ref absent = Ref::steal(PyTuple_Pack(2, other.get(), other.get()));
    EXPECT_EQ(find_keyword_value(absent.get(), values, param.get()), nullptr);
    EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(PythonTest, FindKeywordValueReportsAFailedComparison) {
    LEGACY_TEXT_ONLY();
    Ref param = Ref::steal(interned("self"));
    Ref keyword = Ref::steal(not_ready_text(L"self"));
    Ref value = Ref::steal(PyLong_FromLong(7));
    PyObject *values[] = {value.get()};
    Ref names = Ref::steal(PyTuple_Pack(1, keyword.get()));
    PyObject *found;
    {
        FailingAllocator failing;
        found = find_keyword_value(names.get(), values, param.get());
    }
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(takes_error(PyExc_MemoryError, nullptr));
    // Once the allocator works again the same name is found.
    EXPECT_EQ(find_keyword_value(names.get(), values, param.get()), value.get());
}

// ---------------------------------------------------------------------------
// bind_remaining_keywords

struct Params {
    Ref self = Ref::steal(interned("self"));
    Ref route = Ref::steal(interned("route"));
    PyObject *names[2] = {self.get(), route.get()};
};

TEST_F(PythonTest, BindRemainingKeywordsBindsLaterParametersByContent) {
    Params p;
    Ref route_copy = Ref::steal(fresh_text("route"));
    Ref self_copy = Ref::steal(fresh_text("self"));
    Ref v0 = Ref::steal(PyLong_FromLong(1)), v1 = Ref::steal(PyLong_FromLong(2));
    PyObject *values[] = {v0.get(), v1.get()};
    Ref names = Ref::steal(PyTuple_Pack(2, route_copy.get(), self_copy.get()));
    PyObject *slots[2] = {nullptr, nullptr};
    EXPECT_EQ(bind_remaining_keywords(names.get(), values, p.names, slots, 2, 0, "add_gke_export_routes"), 0);
    EXPECT_EQ(slots[0], v1.get());
    EXPECT_EQ(slots[1], v0.get());
    EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(PythonTest, BindRemainingKeywordsReportsTheFirstOffendingName) {
    Params p;
    Ref self_copy = Ref::steal(fresh_text("self"));
    Ref x = Ref::steal(fresh_text("x"));
    Ref v = Ref::steal(PyLong_FromLong(1));
    PyObject *values[] = {v.get(), v.get(), v.get()};
    PyObject *slots[2] = {nullptr, nullptr};
    {
        // `self` came by position: an equal name is a second value for it.
        Ref names = Ref::steal(PyTuple_Pack(2, self_copy.get(), x.get()));
        EXPECT_EQ(bind_remaining_keywords(names.get(), values, p.names, slots, 2, 1, "add_gke_export_routes"), -1);
        EXPECT_TRUE(
            takes_error(PyExc_TypeError, "add_gke_export_routes() got multiple values for keyword argument 'self'"));
    }
    {
        // The later parameter binds, the unknown name after it fails.
        Ref names = Ref::steal(PyTuple_Pack(3, p.route.get(), x.get(), self_copy.get()));
        EXPECT_EQ(bind_remaining_keywords(names.get(), values, p.names, slots, 2, 1, "add_gke_export_routes"), -1);
        EXPECT_TRUE(takes_error(PyExc_TypeError, "add_gke_export_routes() got an unexpected keyword argument 'x'"));
    }
}

// A keyword name that is not ready yet has the length of its text, not the length field of the
// unready object.
TEST_F(PythonTest, BindRemainingKeywordsMatchesTextNotMadeReady) {
    LEGACY_TEXT_ONLY();
    Params p;
    Ref v = Ref::steal(PyLong_FromLong(1));
    PyObject *values[] = {v.get()};
    {
        Ref names = Ref::steal(PyTuple_Pack(1, Ref::steal(not_ready_text(L"route")).get()));
        PyObject *slots[2] = {nullptr, nullptr};
        EXPECT_EQ(bind_remaining_keywords(names.get(), values, p.names, slots, 2, 0, "add_gke_export_routes"), 0);
        EXPECT_EQ(slots[1], v.get());
        EXPECT_EQ(slots[0], nullptr);
        EXPECT_FALSE(PyErr_Occurred());
    }
    {
        Ref names = Ref::steal(PyTuple_Pack(1, Ref::steal(not_ready_text(L"self")).get()));
        PyObject *slots[1] = {nullptr};
        EXPECT_EQ(bind_remaining_keywords(names.get(), values, p.names, slots, 1, 1, "get_gke_export_routes"), -1);
        EXPECT_TRUE(
            takes_error(PyExc_TypeError, "get_gke_export_routes() got multiple values for keyword argument 'self'"));
    }
}

TEST_F(PythonTest, BindRemainingKeywordsFailsWhenTheComparisonFails) {
    LEGACY_TEXT_ONLY();
    Params p;
    Ref v = Ref::steal(PyLong_FromLong(1));
    PyObject *values[] = {v.get()};
    Ref keyword = Ref::steal(not_ready_text(L"route"));
    Ref names = Ref::steal(PyTuple_Pack(1, keyword.get()));
    PyObject *slots[2] = {nullptr, nullptr};
    int result;
    {
        FailingAllocator failing;
        result = bind_remaining_keywords(names.get(), values, p.names, slots, 2, 0, "add_gke_export_routes");
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(takes_error(PyExc_MemoryError, nullptr));
    EXPECT_EQ(slots[1], nullptr);
}

// The remaining pass holds its own references to the name and the value while it compares;
// afterwards their counts are as before, on success and on failure.
TEST_F(PythonTest, BindRemainingKeywordsLeavesReferenceCounts) {
    Params p;
    Ref keyword = Ref::steal(fresh_text("route"));
    Ref unknown = Ref::steal(fresh_text("other"));
    Ref v = Ref::steal(PyLong_FromLong(123456789));
    PyObject *values[] = {v.get(), v.get()};
    Ref names = Ref::steal(PyTuple_Pack(2, keyword.get(), unknown.get()));
    Py_ssize_t before_keyword = Py_REFCNT(keyword.get());
    Py_ssize_t before_unknown = Py_REFCNT(unknown.get());
    Py_ssize_t before_value = Py_REFCNT(v.get());
    PyObject *slots[2] = {nullptr, nullptr};
    EXPECT_EQ(bind_remaining_keywords(names.get(), values, p.names, slots, 2, 0, "add_gke_export_routes"), -1);
    EXPECT_TRUE(takes_error(PyExc_TypeError, "add_gke_export_routes() got an unexpected keyword argument 'other'"));
    EXPECT_EQ(slots[1], v.get());
    EXPECT_EQ(Py_REFCNT(keyword.get()), before_keyword);
    EXPECT_EQ(Py_REFCNT(unknown.get()), before_unknown);
    EXPECT_EQ(Py_REFCNT(v.get()), before_value);
}

}  // namespace
