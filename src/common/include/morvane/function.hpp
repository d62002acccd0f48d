// Callable objects for module functions and methods implemented in C++, with
// the parameter semantics of a Python `def`: by position or keyword, defaults,
// and the interpreter's TypeError texts for missing, surplus or unknown
// arguments. Single-parameter functions take their argument by position only.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace morvane {

namespace py = pybind11;

// A parameter: its name and, unless it is required, its default value.
struct Param {
    const char* name;
    py::object default_value;  // null handle: required

    Param(const char* n) : name(n) {}  // NOLINT: a bare name is a required parameter
    Param(const char* n, py::object d) : name(n), default_value(std::move(d)) {}
};

// The bound arguments of one call, in parameter order (defaults filled in).
// For a method, parameter "self" is the instance.
class Args {
public:
    Args(py::handle module, const std::vector<Param>& params, PyObject* const* values,
         size_t count)
        : module_(module), params_(&params), values_(values), count_(count) {}

    // The argument bound to the parameter `name`; a name the function does
    // not declare is a programming error (SystemError).
    py::handle arg(const char* name) const;
    size_t size() const { return count_; }
    // Transitional: by position. New code reads parameters by name.
    py::handle operator[](size_t i) const { return values_[i]; }
    // The module that defines the function; its attributes are the function's
    // globals, read at each use.
    py::handle module() const { return module_; }

private:
    py::handle module_;
    const std::vector<Param>* params_;
    PyObject* const* values_;
    size_t count_;
};

using Impl = py::object (*)(const Args&);

enum class Binding {
    function,         // a module-level function
    positional_only,  // a module-level function of one parameter, by position only
    method,           // a method: binds to the instance like a Python function
};

// Creates the callable. `module` is the defining module; the callable's
// __module__ is that module's __name__ and its __qualname__ is `qualname`.
py::object make_function(py::handle module, const char* name, const std::string& qualname,
                         Impl impl, std::vector<Param> params, Binding binding,
                         const char* doc);

}  // namespace morvane
