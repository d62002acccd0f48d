// The module frame shared by every extension module of the package:
// multi-phase initialisation with one create and one exec slot, one module
// object per process, and the loading helpers a module body uses (imports
// tried relative to the module's package first, functions, classes, the
// module logger).
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "morvane/errors.hpp"
#include "morvane/function.hpp"

namespace morvane {

namespace py = pybind11;

class Module;

// A method of a class made by Module::make_class; `params` starts with "self".
struct Method {
    const char* name;
    Impl impl;
    std::vector<Param> params;
    const char* doc = nullptr;
};

// What a module body sees while the module is being executed.
class Module {
public:
    explicit Module(py::handle module) : module_(module) {}

    py::handle handle() const { return module_; }
    // The module's __name__: its import path, or "__main__" when run as a program.
    std::string name() const;

    // `import name` / `import name as alias`, first tried as a module of this
    // module's package and only on ImportError absolutely. Binds the leaf
    // module under `alias`, or under `name` when no alias is given.
    py::object import(const char* name, const char* alias = nullptr);
    // `from module import attr [as alias]`, with the same relative-first
    // lookup of `module`; a missing attribute raises ImportError naming it.
    py::object from(const char* module, const char* attr, const char* alias = nullptr);
    // `from .module import attr [as alias]`: only the module of this module's
    // package, as the interpreter resolves a relative import.
    py::object from_relative(const char* module, const char* attr, const char* alias = nullptr);

    // Binds `value` as a module attribute.
    void set(const char* name, py::handle value);

    // Defines a module-level function. A function of exactly one plain
    // parameter takes it by position only, as a built-in function does.
    py::object def(const char* name, Impl impl, std::vector<Param> params,
                   const char* doc = nullptr);

    // Creates a class through its bases' metaclass, with the methods given,
    // in order, and binds it.
    py::object make_class(const char* name, py::tuple bases, std::vector<Method> methods,
                          const char* doc = nullptr);

    // Binds `logger`: the logging facility's logger named by __name__.
    py::object make_logger();

private:
    py::object import_relative_first(const char* name);
    // The attribute step of `from ... import attr`, on an imported module.
    py::object take(py::object source, const char* attr, const char* alias);
    py::handle module_;
};

using Body = void (*)(Module&);

// Returns the module definition for PyInit_<name>. Called once per import
// attempt; the module object it leads to is made once per process.
PyObject* module_init(const char* name, const char* doc, Body body);

}  // namespace morvane

// Defines the entry point PyInit_<name> of an extension module whose loading
// runs `body`.
#define MORVANE_MODULE(NAME, DOC, BODY)                                       \
    extern "C" PyMODINIT_FUNC PyInit_##NAME(void) {                           \
        return ::morvane::module_init(#NAME, DOC, BODY);                      \
    }
