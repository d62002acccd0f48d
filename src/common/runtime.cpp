#include "morvane/runtime.hpp"

namespace morvane {

py::object global(py::handle module, const char* name) {
    PyObject* dict = PyModule_GetDict(module.ptr());  // borrowed
    if (dict == nullptr) rethrow();
    PyObject* value = PyDict_GetItemString(dict, name);  // borrowed
    if (value == nullptr) {
        PyObject* builtins = PyEval_GetBuiltins();  // borrowed
        value = builtins ? PyDict_GetItemString(builtins, name) : nullptr;
    }
    if (value == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        rethrow();
    }
    return py::reinterpret_borrow<py::object>(value);
}

void print(py::handle value) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* fn = builtins ? PyDict_GetItemString(builtins, "print") : nullptr;
    if (fn == nullptr) raise(PyExc_RuntimeError, "lost builtins.print");
    Py_DECREF(ok(PyObject_CallFunctionObjArgs(fn, value.ptr(), nullptr)));
}

void print(const std::string& line) { print(py::str(line)); }

void log(py::handle module, const char* level, py::handle message) {
    global(module, "logger").attr(level)(message);
}

void log(py::handle module, const char* level, const std::string& message) {
    log(module, level, py::str(message));
}

bool truth(py::handle value) { return ok(PyObject_IsTrue(value.ptr())) != 0; }

static bool compare(py::handle a, py::handle b, int op) {
    py::object result = own(PyObject_RichCompare(a.ptr(), b.ptr(), op));
    return truth(result);
}

bool eq(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }
bool ne(py::handle a, py::handle b) { return compare(a, b, Py_NE); }
bool lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
bool le(py::handle a, py::handle b) { return compare(a, b, Py_LE); }
bool gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }
bool ge(py::handle a, py::handle b) { return compare(a, b, Py_GE); }

std::vector<py::object> unpack(py::handle value, size_t count) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (it == nullptr) {
        PyTypeObject* type = Py_TYPE(value.ptr());
        if (PyErr_ExceptionMatches(PyExc_TypeError) && type->tp_iter == nullptr &&
            !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         type->tp_name);
        }
        rethrow();
    }
    py::object iterator = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        PyObject* item = PyIter_Next(it);
        if (item == nullptr) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)",
                             count, i);
            rethrow();
        }
        items.push_back(py::reinterpret_steal<py::object>(item));
    }
    PyObject* extra = PyIter_Next(it);
    if (extra != nullptr) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
        rethrow();
    }
    if (PyErr_Occurred()) rethrow();
    return items;
}

std::pair<py::object, py::object> unpack2(py::handle value) {
    std::vector<py::object> items = unpack(value, 2);
    return {std::move(items[0]), std::move(items[1])};
}

std::string str(py::handle value) {
    py::object text = own(PyObject_Str(value.ptr()));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) rethrow();
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace morvane
