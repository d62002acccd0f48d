// Callable objects for module functions and methods implemented in C++, with
// the parameter semantics of a Python `def`: by position or keyword,
// defaults, `*args`, keyword-only parameters, `**kwargs`, and the
// interpreter's TypeError texts for missing, surplus or unknown arguments.
// A function that declares its one parameter positional-only ({"x", "/"})
// binds as a built-in function of one argument does.
// inspect.signature() reads the Python signature from `__signature__`; a
// function pickles by its qualified name, as a Python function does.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

namespace morvane {

namespace py = pybind11;

// A parameter, written as in a `def`: "name" (by position or keyword),
// "*args", "*" (the parameters after it are keyword-only, as after "*args"),
// "**kwargs"; with a default value unless it is required. "/" ends the
// positional-only parameters, as in `def f(x, /)`; the layer takes it only
// after a single required parameter, and such a function binds as a
// built-in of one argument: any keyword is "f() takes no keyword arguments",
// another count "f() takes exactly one argument (2 given)".
struct Param {
    enum class Kind : unsigned char {
        positional,
        var_positional,
        keyword_only,
        var_keyword,
        positional_only,
    };

    const char* name;
    py::object default_value;  // null handle: required
    Kind kind = Kind::positional;

    Param(const char* n) : name(n) { parse(); }  // NOLINT: a bare name is a required parameter
    Param(const char* n, py::object d) : name(n), default_value(std::move(d)) { parse(); }

private:
    void parse() {
        if (name[0] == '*' && name[1] == '*') {
            kind = Kind::var_keyword;
            name += 2;
        } else if (name[0] == '*') {
            kind = Kind::var_positional;
            name += 1;
        } else if (name[0] == '/' && name[1] == '\0') {
            kind = Kind::positional_only;  // the marker; it names no parameter
            name += 1;
        }
    }
};

struct NativeFunctionObject;

// The bound arguments of one call. For a method, parameter "self" (or
// whatever its first parameter is named) is the instance; "*args" binds a
// tuple and "**kwargs" a dict, read by the name without the stars.
class Args {
public:
    Args(const NativeFunctionObject* function, PyObject* const* values)
        : function_(function), values_(values) {}

    // The argument bound to the parameter `name`; a name the function does
    // not declare is a programming error (SystemError).
    py::handle arg(const char* name) const;
    // A value the function was made with by make_closure, by its name.
    py::handle captured(const char* name) const;
    // `super()` as a method body writes it: the class that defines the method
    // and its first argument, so lookups follow the MRO of that argument's
    // class past the defining class.
    py::object super() const;
    // The module that defines the function; its attributes are the function's
    // globals, read at each use.
    py::handle module() const;
    // The function object being called.
    py::handle function() const;

private:
    const NativeFunctionObject* function_;
    PyObject* const* values_;
};

using Impl = py::object (*)(const Args&);

enum class Binding {
    function,  // a module-level function
    method,    // a method: binds to the instance like a Python function
};

// Creates the callable. `module` is the defining module; the callable's
// __module__ is that module's __name__ and its __qualname__ is `qualname`.
py::object make_function(py::handle module, const char* name, const std::string& qualname,
                         Impl impl, std::vector<Param> params, Binding binding, const char* doc);

// A value a closure carries, read in its body by `captured(name)`.
struct Captured {
    const char* name;
    py::object value;
};

// What a nested `def` makes each time its factory runs: a new function
// object, called `name` (qualified "<factory's qualname>.<locals>.<name>"),
// carrying its own captured values. `outer` is the factory's call.
py::object make_closure(const Args& outer, const char* name, Impl impl, std::vector<Param> params,
                        std::vector<Captured> captured, const char* doc = nullptr,
                        Binding binding = Binding::function);

// Records `cls` as the class that defines the method `function` (what a
// class statement's `__class__` cell holds), for Args::super.
void set_defining_class(py::handle function, py::handle cls);

// Whether `object` is a function made by make_function or make_closure.
bool is_native_function(py::handle object);

}  // namespace morvane
