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

std::string str(py::handle value) {
    py::object text = own(PyObject_Str(value.ptr()));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) rethrow();
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace morvane
