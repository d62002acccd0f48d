// Calls as a function body makes them. Through the interpreter's vectorcall
// protocol, for calls on a hot path: no argument tuple or keyword dict is
// built, keyword names are interned names, and a method call makes no bound
// method. And what a body does around its calls beyond passing arguments:
// `f(a=1, **extra)` with the interpreter's duplicate-keyword error, code run
// inside an `except` block (so what it raises carries the caught error as its
// context), and the interpreter's error for a local read before assignment.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>

#include "morvane/errors.hpp"
#include "morvane/runtime.hpp"

namespace morvane {

namespace py = pybind11;

// One keyword argument: `name=value`.
using Keyword = std::pair<const Name&, py::handle>;

namespace detail {

// Positional arguments then keyword values on a stack, with their names.
template <size_t Capacity>
struct CallStack {
    PyObject* items[Capacity];
    size_t positional = 0;
    size_t count = 0;
    py::object names;  // tuple of keyword names, or null

    CallStack(py::handle first, std::initializer_list<py::handle> args,
              std::initializer_list<Keyword> keywords) {
        if ((first ? 1 : 0) + args.size() + keywords.size() > Capacity)
            raise(PyExc_SystemError, "too many arguments for a native call");
        if (first) items[count++] = first.ptr();
        for (py::handle arg : args) items[count++] = arg.ptr();
        positional = count;
        if (keywords.size() == 0) return;
        names = own(PyTuple_New(static_cast<Py_ssize_t>(keywords.size())));
        Py_ssize_t i = 0;
        for (const Keyword& keyword : keywords) {
            PyObject* name = keyword.first.ptr();
            Py_INCREF(name);
            PyTuple_SET_ITEM(names.ptr(), i++, name);
            items[count++] = keyword.second.ptr();
        }
    }
};

}  // namespace detail

// callable(*args, **keywords)
inline py::object call(py::handle callable, std::initializer_list<py::handle> args,
                       std::initializer_list<Keyword> keywords = {}) {
    detail::CallStack<8> stack(py::handle(), args, keywords);
    return own(
        PyObject_Vectorcall(callable.ptr(), stack.items, stack.positional, stack.names.ptr()));
}

// self.name(*args, **keywords), the method looked up as attribute access
// finds it (an instance attribute of that name is called as it is).
inline py::object call_method(py::handle self, const Name& name,
                              std::initializer_list<py::handle> args,
                              std::initializer_list<Keyword> keywords = {}) {
    detail::CallStack<8> stack(self, args, keywords);
    return own(
        PyObject_VectorcallMethod(name.ptr(), stack.items, stack.positional, stack.names.ptr()));
}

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
