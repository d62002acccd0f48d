// Module functions declared as `def name(*args)`: any number of positional
// arguments, none by keyword. The body reads the tuple of arguments as
// a.arg("args"). The function is a builtin bound to its module, so it
// pickles by name and inspect.signature() shows (*args).
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "morvane/errors.hpp"
#include "morvane/function.hpp"
#include "morvane/module.hpp"

namespace morvane {

namespace detail {

inline const std::vector<Param>& star_args_params() {
    static const std::vector<Param> params{Param("args")};
    return params;
}

// Calls `impl` with the tuple, after refusing keyword arguments with the
// text a Python `def name(*args)` gives.
inline PyObject* call_star_args(Impl impl, const char* name, PyObject* module, PyObject* args,
                                PyObject* kwargs) {
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        PyDict_Next(kwargs, &pos, &key, &value);
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", name, key);
        return nullptr;
    }
    PyObject* result = nullptr;
    guard([&] {
        PyObject* values[1] = {args};
        Args bound(module, star_args_params(), values, 1);
        py::object out = impl(bound);
        result = out ? out.release().ptr() : (Py_INCREF(Py_None), Py_None);
    });
    return result;
}

// One definition per implementing function: its method entry and name live
// as long as the module (the process).
template <Impl F>
struct StarArgs {
    static inline PyMethodDef def{};
    static inline std::string name;
    static inline std::string doc;

    static PyObject* entry(PyObject* module, PyObject* args, PyObject* kwargs) {
        return call_star_args(F, name.c_str(), module, args, kwargs);
    }
};

}  // namespace detail

// Defines `def name(*args)` on the module, implemented by F.
template <Impl F>
py::object def_star_args(Module& m, const char* name, const char* doc) {
    using D = detail::StarArgs<F>;
    D::name = name;
    // The signature line inspect reads, then the documentation.
    D::doc = std::string(name) + "($module, /, *args)\n--\n\n" + (doc ? doc : "");
    D::def = PyMethodDef{D::name.c_str(), reinterpret_cast<PyCFunction>(
                                              reinterpret_cast<void (*)()>(&D::entry)),
                         METH_VARARGS | METH_KEYWORDS, D::doc.c_str()};
    py::object modname = m.handle().attr("__name__");
    py::object f = own(PyCFunction_NewEx(&D::def, m.handle().ptr(), modname.ptr()));
    m.set(name, f);
    return f;
}

}  // namespace morvane
