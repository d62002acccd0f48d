#include "morvane/errors.hpp"

#include "morvane/runtime.hpp"

namespace morvane {

void raise(PyObject* type, const std::string& message) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                          "surrogateescape");
    if (text == nullptr) rethrow();
    PyErr_SetObject(type, text);
    Py_DECREF(text);
    rethrow();
}

void set_error(const Error& error) noexcept {
    const std::string message = error.what();
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                          "surrogateescape");
    if (text == nullptr) return;  // the decoding's own error stands
    PyErr_SetObject(error.type(), text);
    Py_DECREF(text);
}

void raise(PyObject* type) {
    PyErr_SetNone(type);
    rethrow();
}

void raise_with(PyObject* type, py::handle value) {
    // Build the instance ourselves: PyErr_SetObject would unpack a tuple value
    // into several arguments.
    PyObject* exc = PyObject_CallFunctionObjArgs(type, value.ptr(), nullptr);
    if (exc == nullptr) rethrow();
    PyErr_SetObject(type, exc);
    Py_DECREF(exc);
    rethrow();
}

void assertion_failed(const std::string& message) { raise(PyExc_AssertionError, message); }

void assertion_failed(py::handle message) { raise_with(PyExc_AssertionError, message); }

void rethrow() {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    throw py::error_already_set();
}

void prepare_errors() { py::detail::get_internals(); }

bool assertions_enabled() {
    PyObject* flags = PySys_GetObject("flags");  // borrowed
    if (flags == nullptr) return true;
    // An interned name: the attribute is found through the type's cache,
    // which matters to checks on a hot path.
    static const Name optimize_name{"optimize"};
    PyObject* optimize = PyObject_GetAttr(flags, optimize_name);
    if (optimize == nullptr) {
        PyErr_Clear();
        return true;
    }
    int level = PyObject_IsTrue(optimize);
    Py_DECREF(optimize);
    if (level < 0) {
        PyErr_Clear();
        return true;
    }
    return level == 0;
}

}  // namespace morvane
