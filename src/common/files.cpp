#include "morvane/files.hpp"

#include <algorithm>

#include "morvane/errors.hpp"
#include "morvane/runtime.hpp"

namespace morvane {

void close_quietly(py::handle file) noexcept {
    PyObject* done = PyObject_CallMethod(file.ptr(), "close", nullptr);
    if (done == nullptr) PyErr_Clear();
    Py_XDECREF(done);
}

py::list read_lines(py::handle module, py::handle path) {
    py::object lines;
    closing(global(module, "open")(path), [&](py::handle f) { lines = f.attr("readlines")(); });
    return lines;
}

py::object path_join(py::handle module, py::handle a, py::handle b) {
    PyObject* first = a.ptr();
    PyObject* second = b.ptr();
    if (!PyUnicode_CheckExact(first) || !PyUnicode_CheckExact(second))
        return global(module, "os").attr("path").attr("join")(a, b);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(first);
    const Py_ssize_t m = PyUnicode_GET_LENGTH(second);
    if (m > 0 && PyUnicode_READ_CHAR(second, 0) == '/') return py::reinterpret_borrow<py::object>(b);
    if (n == 0 || PyUnicode_READ_CHAR(first, n - 1) == '/') return own(PyUnicode_Concat(first, second));
    // a + "/" + b, made in one piece.
    const Py_UCS4 widest = std::max(PyUnicode_MAX_CHAR_VALUE(first), PyUnicode_MAX_CHAR_VALUE(second));
    py::object joined = own(PyUnicode_New(n + 1 + m, widest));
    if (PyUnicode_CopyCharacters(joined.ptr(), 0, first, 0, n) < 0) rethrow();
    PyUnicode_WRITE(PyUnicode_KIND(joined.ptr()), PyUnicode_DATA(joined.ptr()), n, '/');
    if (PyUnicode_CopyCharacters(joined.ptr(), n + 1, second, 0, m) < 0) rethrow();
    return joined;
}

}  // namespace morvane
