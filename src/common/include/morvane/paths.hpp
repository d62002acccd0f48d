// posixpath rules worked out on the characters of a str in place, for native
// paths that read many lines: no str is made for a part that is only looked
// at. tests/test_layer_helpers.py holds each rule against posixpath itself.
#pragma once

#include <Python.h>

#include <cstring>

#include "morvane/chars.hpp"
#include "morvane/errors.hpp"

namespace morvane {

namespace detail {

// d[from:to] is all dots.
template <class T>
bool only_dots(const T* d, Py_ssize_t from, Py_ssize_t to) {
    for (Py_ssize_t i = from; i < to; ++i)
        if (d[i] != '.') return false;
    return true;
}

}  // namespace detail

// posixpath.splitext(p)[1] == "" for the path p = d[b:e]: no "." in its last
// component (after the last "/") but the dots that component starts with.
template <class T>
bool lacks_extension(const T* d, Py_ssize_t b, Py_ssize_t e) {
    Py_ssize_t slash = b - 1, dot = b - 1;
    for (Py_ssize_t i = e - 1; i >= b; --i) {
        if (d[i] == '/') {
            slash = i;
            break;
        }
        if (dot < b && d[i] == '.') dot = i;
    }
    return dot <= slash || detail::only_dots(d, slash + 1, dot);
}

inline bool lacks_extension(const Py_UCS1* d, Py_ssize_t b, Py_ssize_t e) {
    const void* s = memrchr(d + b, '/', static_cast<size_t>(e - b));
    const Py_ssize_t slash = s ? static_cast<const Py_UCS1*>(s) - d : b - 1;
    const void* p = memrchr(d + slash + 1, '.', static_cast<size_t>(e - slash - 1));
    return p == nullptr || detail::only_dots(d, slash + 1, static_cast<const Py_UCS1*>(p) - d);
}

// The same rule for the whole of the str `path`.
inline bool lacks_extension(PyObject* path) {
#if PY_VERSION_HEX < 0x030A0000
    if (PyUnicode_READY(path) < 0) rethrow();  // a str of the old API, not yet compact
#endif
    const Py_ssize_t n = PyUnicode_GET_LENGTH(path);
    return with_chars(path, [n](auto d) { return lacks_extension(d, 0, n); });
}

}  // namespace morvane
