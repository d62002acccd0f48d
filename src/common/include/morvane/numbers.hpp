// Python's operators on objects, for module code: arithmetic, the number
// conversions int(), float() and operator.index(), and comparisons. Each is
// the interpreter's own operation (arbitrary-size ints, floor division, true
// division by zero raising, the reflected method of the right operand), so a
// value never passes through a C number. Results are new references; errors
// unwind as the Python exception.
//
// Comparisons come in two families that cannot be mixed up:
// - `compare(a, b, Py_LT)` is the value of `a < b` as an object: an array
//   for arrays, whatever a rich comparison returns;
// - `eq`, `ne`, `lt`, `le`, `gt`, `ge` are the truth tests `bool(a < b)`,
//   for conditions in C++ (rich comparison, then truth, no identity
//   shortcut), and `is_or_eq` is `a is b or a == b`, the test containers
//   and `in` apply.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include "morvane/errors.hpp"

namespace morvane {

namespace py = pybind11;

// a + b, a - b, a * b, a / b, a // b, -a.
inline py::object add(py::handle a, py::handle b) { return own(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object sub(py::handle a, py::handle b) {
    return own(PyNumber_Subtract(a.ptr(), b.ptr()));
}
inline py::object mul(py::handle a, py::handle b) {
    return own(PyNumber_Multiply(a.ptr(), b.ptr()));
}
inline py::object truediv(py::handle a, py::handle b) {
    return own(PyNumber_TrueDivide(a.ptr(), b.ptr()));
}
inline py::object floordiv(py::handle a, py::handle b) {
    return own(PyNumber_FloorDivide(a.ptr(), b.ptr()));
}
inline py::object neg(py::handle a) { return own(PyNumber_Negative(a.ptr())); }
// `a += b`: the value to bind to `a` (the same object for a mutable one).
inline py::object iadd(py::handle a, py::handle b) {
    return own(PyNumber_InPlaceAdd(a.ptr(), b.ptr()));
}

// int(value), float(value), operator.index(value).
inline py::object to_int(py::handle value) { return own(PyNumber_Long(value.ptr())); }
inline py::object to_float(py::handle value) { return own(PyNumber_Float(value.ptr())); }
inline py::object to_index(py::handle value) { return own(PyNumber_Index(value.ptr())); }
// operator.index(value) as a Py_ssize_t: OverflowError beyond its range.
inline Py_ssize_t as_ssize(py::handle value) {
    const Py_ssize_t n = PyNumber_AsSsize_t(value.ptr(), PyExc_OverflowError);
    if (n == -1 && PyErr_Occurred()) rethrow();
    return n;
}

// The value of `a op b` for op Py_EQ, Py_NE, Py_LT, Py_LE, Py_GT or Py_GE.
inline py::object compare(py::handle a, py::handle b, int op) {
    return own(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

// Python's truth value of `value`.
inline bool truth(py::handle value) { return ok(PyObject_IsTrue(value.ptr())) != 0; }

// bool(a == b), bool(a != b), bool(a < b), bool(a <= b), bool(a > b),
// bool(a >= b).
inline bool eq(py::handle a, py::handle b) { return truth(compare(a, b, Py_EQ)); }
inline bool ne(py::handle a, py::handle b) { return truth(compare(a, b, Py_NE)); }
inline bool lt(py::handle a, py::handle b) { return truth(compare(a, b, Py_LT)); }
inline bool le(py::handle a, py::handle b) { return truth(compare(a, b, Py_LE)); }
inline bool gt(py::handle a, py::handle b) { return truth(compare(a, b, Py_GT)); }
inline bool ge(py::handle a, py::handle b) { return truth(compare(a, b, Py_GE)); }

// `a is b or a == b`.
inline bool is_or_eq(py::handle a, py::handle b) {
    return ok(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ)) != 0;
}

}  // namespace morvane
