// Calls through the interpreter's vectorcall protocol, for calls on a hot
// path: no argument tuple or keyword dict is built, keyword names are
// interned names, and a method call makes no bound method.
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
    return own(PyObject_Vectorcall(callable.ptr(), stack.items, stack.positional,
                                   stack.names.ptr()));
}

// self.name(*args, **keywords), the method looked up as attribute access
// finds it (an instance attribute of that name is called as it is).
inline py::object call_method(py::handle self, const Name& name,
                              std::initializer_list<py::handle> args,
                              std::initializer_list<Keyword> keywords = {}) {
    detail::CallStack<8> stack(self, args, keywords);
    return own(PyObject_VectorcallMethod(name.ptr(), stack.items, stack.positional,
                                         stack.names.ptr()));
}

}  // namespace morvane
