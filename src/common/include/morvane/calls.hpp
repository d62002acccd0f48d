// What a function body does around its calls beyond passing arguments:
// `f(a=1, **extra)` with the interpreter's duplicate-keyword error, code run
// inside an `except` block (so what it raises carries the caught error as its
// context), and the interpreter's error for a local read before assignment.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <utility>

#include "morvane/errors.hpp"

namespace morvane {

namespace py = pybind11;

// The keywords of `callee(**named, **extra)`: a new dict of `named` followed
// by the items of the mapping `extra`. A key given twice raises the
// interpreter's TypeError "<module>.<qualname>() got multiple values for
// keyword argument '<key>'", naming `callee` as the interpreter does.
py::dict merge_keywords(py::handle callee, const py::dict& named, py::handle extra);

// `callee(*args, **keywords)`.
py::object call_with(py::handle callee, const py::tuple& args, const py::dict& keywords);

// Runs `body` as the body of `except ... :` for the error `caught`: the error
// is the one being handled meanwhile (sys.exc_info()), so an exception that
// the body raises gets it as its __context__, as Python sets it.
class Handling {
public:
    explicit Handling(py::error_already_set& caught);
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    PyObject* saved_type_ = nullptr;
    PyObject* saved_value_ = nullptr;
    PyObject* saved_traceback_ = nullptr;
};

template <class F>
auto while_handling(py::error_already_set& caught, F&& body) {
    Handling scope(caught);
    return body();
}

// UnboundLocalError for the local `name`, in the running interpreter's words.
[[noreturn]] void unbound_local(const char* name);

}  // namespace morvane
