/*
 * Reproduces pieces of the interpreter's own call and exception handling for C++ function bodies.
 * merge_keywords joins explicit keywords with a ** mapping into a fresh dictionary, of the kind
 * call_with takes, and reports duplicates in the interpreter's wording. Handling makes a caught
 * exception the current one for as long as the object lives.
 */
#include "morvane/calls.hpp"

#include "morvane/runtime.hpp"

namespace morvane {

namespace {

// The callee as the interpreter names it in call errors: "module.qualname()",
// or "qualname()" for builtins, or str() of an object without a qualname.
py::object function_text(py::handle callee) {
    PyObject* qualname = PyObject_GetAttrString(callee.ptr(), "__qualname__");
    if (qualname == nullptr) {
        PyErr_Clear();
        return own(PyObject_Str(callee.ptr()));
    }
    py::object q = py::reinterpret_steal<py::object>(qualname);
    PyObject* module = PyObject_GetAttrString(callee.ptr(), "__module__");
    if (module == nullptr) PyErr_Clear();
    // A missing __module__ leaves `m` empty, which the next test allows for. json.dumps comes out
    // as "json.dumps()", len as "len()".
    py::object m = py::reinterpret_steal<py::object>(module);
    if (m && PyUnicode_Check(m.ptr()) && PyUnicode_CompareWithASCIIString(m.ptr(), "builtins") != 0)
        return own(PyUnicode_FromFormat("%S.%S()", m.ptr(), q.ptr()));
    return own(PyUnicode_FromFormat("%S()", q.ptr()));
}

}  // namespace

py::dict merge_keywords(py::handle callee, const py::dict& named, py::handle extra) {
    // The copy keeps the caller's `named` unchanged.
    py::dict merged = own(PyDict_Copy(named.ptr()));
    if (PyDict_Check(extra.ptr())) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(extra.ptr(), &pos, &key, &value)) {
            // f(a=1, **{"a": 2}) must fail, not let the later value win.
            if (ok(PyDict_Contains(merged.ptr(), key))) {
                py::object text = function_text(callee);
                PyErr_Format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'",
                             text.ptr(), key);
                rethrow();
            }
            ok(PyDict_SetItem(merged.ptr(), key, value));
        }
        return merged;
    }
    // Any other mapping: its keys() and item lookup, as ** unpacking does.
    py::object keys = extra.attr("keys")();
    for (py::handle key : keys) {
        if (ok(PyDict_Contains(merged.ptr(), key.ptr()))) {
            py::object text = function_text(callee);
            PyErr_Format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'",
                         text.ptr(), key.ptr());
            rethrow();
        }
        merged[key] = extra[key];
    }
    return merged;
}

py::object call_with(py::handle callee, const py::tuple& args, const py::dict& keywords) {
    return own(PyObject_Call(callee.ptr(), args.ptr(), keywords.ptr()));
}

Handling::Handling(py::error_already_set& caught) {
    // These are new references, kept for the destructor to give back.
    PyErr_GetExcInfo(&saved_type_, &saved_value_, &saved_traceback_);
    py::object type = caught.type();
    py::object value = caught.value();
    py::object traceback = caught.trace();
    // PyErr_SetExcInfo takes over the references, hence release(). From here sys.exc_info() and a
    // bare `raise` in Python code see the caught exception.
    PyErr_SetExcInfo(type.release().ptr(), value.release().ptr(), traceback.release().ptr());
}

// Hands the saved references back, so no decref is due. Nested objects must end in reverse order
// of creation, or the wrong exception is restored.
Handling::~Handling() { PyErr_SetExcInfo(saved_type_, saved_value_, saved_traceback_); }

void unbound_local(const char* name) {
#if PY_VERSION_HEX >= 0x030B0000
    // Python 3.11 changed the wording of this message; the branch follows the version built
    // against.
    PyErr_Format(PyExc_UnboundLocalError,
                 "cannot access local variable '%s' where it is not associated with a value", name);
#else
    PyErr_Format(PyExc_UnboundLocalError, "local variable '%s' referenced before assignment", name);
#endif
    rethrow();
}

}  // namespace morvane
