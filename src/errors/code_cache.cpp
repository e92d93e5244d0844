// The code-object cache: a sorted array of code objects for traceback entries, keyed by line.
#include "errors.h"

static constexpr int kCodeCacheStep = 64;

// The position of the first entry whose line is not less than the key.
static int code_cache_position(const CodeCache &cache, int key) noexcept {
    const CodeCacheEntry *entries = cache.entries;
    int lo = 0;
    int hi = cache.count - 1;
    if (key > entries[hi].code_line)
        return cache.count;
    int mid = 0;
    while (lo < hi) {
        mid = lo + (hi - lo) / 2;
        if (key < entries[mid].code_line)
            hi = mid;
        else if (key > entries[mid].code_line)
            lo = mid + 1;
        else
            return mid;
    }
    return key <= entries[mid].code_line ? mid : mid + 1;
}

static PyCodeObject *code_cache_find(const CodeCache &cache, int key) noexcept {
    if (cache.entries == nullptr || cache.count == 0)
        return nullptr;
    int pos = code_cache_position(cache, key);
    if (pos < cache.count && cache.entries[pos].code_line == key)
        return cache.entries[pos].code_object;
    return nullptr;
}

static void code_cache_insert(CodeCache &cache, int key, PyCodeObject *code) noexcept {
    // 0 is both a source line of 0 and a negated build line of 0: the two forms would share a code object.
    if (key == 0)
        return;
    if (cache.entries == nullptr) {
        auto *entries = static_cast<CodeCacheEntry *>(PyMem_Malloc(kCodeCacheStep * sizeof(CodeCacheEntry)));
        if (entries == nullptr)
            return;
        cache.entries = entries;
        cache.count = 1;
        cache.max_count = kCodeCacheStep;
        entries[0].code_object = code;
        entries[0].code_line = key;
        Py_INCREF(code);
        return;
    }
    int pos = code_cache_position(cache, key);
    if (pos < cache.count && cache.entries[pos].code_line == key) {
        PyCodeObject *old = cache.entries[pos].code_object;
        Py_INCREF(code);
        cache.entries[pos].code_object = code;
        Py_DECREF(old);
        return;
    }
    if (cache.count == cache.max_count) {
        int new_max = cache.max_count + kCodeCacheStep;
        auto *entries = static_cast<CodeCacheEntry *>(
            PyMem_Realloc(cache.entries, static_cast<size_t>(new_max) * sizeof(CodeCacheEntry)));
        if (entries == nullptr)
            return;
        cache.entries = entries;
        cache.max_count = new_max;
    }
    for (int i = cache.count; i > pos; i--)
        cache.entries[i] = cache.entries[i - 1];
    cache.entries[pos].code_object = code;
    cache.entries[pos].code_line = key;
    cache.count++;
    Py_INCREF(code);
}
