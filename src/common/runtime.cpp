/*
 * Carries out Python-level steps for module functions through the C API and turns a failed call
 * into a C++ exception. Lookups by Name or object key pass through dict_find, which tells an
 * absent key from a failed lookup; global, global_or and dict_at then each decide what absence
 * means. Borrowed dict values are wrapped in owning objects before global, global_or and item
 * return them, while dict_find and dict_at hand back borrowed ones.
 */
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

PyObject* Name::ptr() const {
    // The pointer is stored only after ok() has passed, so a failed interning leaves it null and
    // the next call tries again.
    if (object_ == nullptr) object_ = ok(PyUnicode_InternFromString(text_));
    return object_;
}

py::object global(py::handle module, const Name& name) {
    PyObject* value = dict_find(PyModule_GetDict(module.ptr()), name);
    if (value == nullptr) {
        PyObject* builtins = PyEval_GetBuiltins();  // borrowed
        value = builtins ? dict_find(builtins, name) : nullptr;
    }
    if (value == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
        rethrow();
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object global_or(py::handle module, const Name& name, py::handle fallback) {
    PyObject* value = dict_find(PyModule_GetDict(module.ptr()), name);
    return py::reinterpret_borrow<py::object>(value ? py::handle(value) : fallback);
}

void set_global(py::handle module, const Name& name, py::handle value) {
    // The exact type test sends instances of module subclasses to PyObject_SetAttr, so an
    // attribute hook of theirs still runs.
    if (Py_TYPE(module.ptr()) == &PyModule_Type)  // a plain module: its dict is its attributes
        ok(PyDict_SetItem(PyModule_GetDict(module.ptr()), name, value.ptr()));
    else
        ok(PyObject_SetAttr(module.ptr(), name, value.ptr()));
}

void print(py::handle value) {
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    // Read from builtins directly, so a module global called print does not take its place.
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

std::vector<py::object> unpack(py::handle value, size_t count) {
    PyObject* it = PyObject_GetIter(value.ptr());
    if (it == nullptr) {
        PyTypeObject* type = Py_TYPE(value.ptr());
        // Only a type with neither tp_iter nor the sequence protocol gets the unpacking text; a
        // TypeError raised inside an object's own __iter__ keeps its message.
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
            // PyIter_Next returns null both at the end and on error, so an error already set is
            // kept. With count 3 and two items, the call at i = 2 finds the end and reports
            // "expected 3, got 2".
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError,
                             "not enough values to unpack (expected %zu, got %zu)", count, i);
            rethrow();
        }
        items.push_back(py::reinterpret_steal<py::object>(item));
    }
    // One further step is needed to notice a surplus, so an endless iterator is stopped after
    // count + 1 items.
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

py::object item(py::handle mapping, py::handle key) {
    // Exact dicts only: a dict subclass may define __missing__ or its own __getitem__, which
    // PyObject_GetItem honours.
    if (PyDict_CheckExact(mapping.ptr()))
        return py::reinterpret_borrow<py::object>(dict_at(mapping, key));
    return own(PyObject_GetItem(mapping.ptr(), key.ptr()));
}

PyObject* dict_find(py::handle dict, py::handle key) {
    // A null dict is taken as a failed PyModule_GetDict with its error set, which lets callers
    // pass that result in unchecked.
    if (dict.ptr() == nullptr) rethrow();
    PyObject* value = PyDict_GetItemWithError(dict.ptr(), key.ptr());  // borrowed
    if (value == nullptr && PyErr_Occurred()) rethrow();
    return value;
}

py::handle dict_at(py::handle dict, py::handle key) {
    PyObject* value = dict_find(dict, key);
    if (value == nullptr) raise_with(PyExc_KeyError, key);
    return value;
}

CollectorPause::CollectorPause() : gc_(own(PyImport_ImportModule("gc"))) {
    was_enabled_ = truth(gc_.attr("isenabled")());
    // A collector that was already off is left alone, so an inner pause does not switch it back on
    // while an outer one lives.
    if (was_enabled_) gc_.attr("disable")();
}

CollectorPause::~CollectorPause() {
    if (!was_enabled_) return;
    PyObject *type, *value, *traceback;
    // The destructor may run with a Python error pending, so that error is set aside during the
    // call and restored after it. A failure of enable() is dropped, as a destructor must not
    // throw.
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* done = PyObject_CallMethod(gc_.ptr(), "enable", nullptr);
    if (done == nullptr) PyErr_Clear();
    Py_XDECREF(done);
    PyErr_Restore(type, value, traceback);
}

std::string str(py::handle value) {
    py::object text = own(PyObject_Str(value.ptr()));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) rethrow();
    // The bytes belong to text, so they are copied before it is released; the explicit size keeps
    // embedded null characters.
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace morvane
