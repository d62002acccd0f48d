// The module frame shared by every extension module of the package:
// multi-phase initialisation with one create and one exec slot, one module
// object per process, and the loading helpers a module body uses (the three
// kinds of import, functions, classes, the module logger).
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

// One name a class body binds, made by the functions below; the class gets
// them in the order given, as a class statement's body binds them.
struct Member {
    enum class Kind { method, class_method, static_method, property, attribute };
    Kind kind;
    const char* name;
    Impl impl = nullptr;  // the function; a property's getter
    std::vector<Param> params;
    Impl setter = nullptr;  // a property's setter, if it has one
    py::object value;       // a class attribute's value
    const char* doc = nullptr;

    Member(Kind k, const char* n, Impl i, std::vector<Param> p, Impl s, py::object v, const char* d)
        : kind(k), name(n), impl(i), params(std::move(p)), setter(s), value(std::move(v)), doc(d) {}
};

// `def name(self, ...)`: `params` starts with the instance. Special methods
// (__init__, __call__, __len__, __getitem__, __repr__, __reduce__, ...) are
// methods like any other: the class's slots call them. As in a class
// statement, __new__ becomes a static method and __init_subclass__ and
// __class_getitem__ class methods.
Member method(const char* name, Impl impl, std::vector<Param> params, const char* doc = nullptr);
// `@classmethod`: `params` starts with the class.
Member class_method(const char* name, Impl impl, std::vector<Param> params,
                    const char* doc = nullptr);
// `@staticmethod`: bound to nothing, called as a plain function.
Member static_method(const char* name, Impl impl, std::vector<Param> params,
                     const char* doc = nullptr);
// `@property`: the getter reads "self"; the setter, if given, reads "self"
// and "value". The property's doc is the getter's.
Member property(const char* name, Impl getter, Impl setter = nullptr, const char* doc = nullptr);
// `name = value` in the class body.
Member class_attribute(const char* name, py::object value);

// What a module body sees while the module is being executed.
class Module {
public:
    explicit Module(py::handle module) : module_(module) {}

    py::handle handle() const { return module_; }
    // The module's __name__: its import path, or "__main__" when run as a program.
    std::string name() const;

    // Imports, one call per statement, in three kinds. A failed import
    // raises the error of the module that failed, with its own message.
    //
    // Absolute, as a Python 3 module writes them:
    // `import name` / `import name as alias`; binds the leaf module under
    // `alias`, or under `name` when no alias is given.
    py::object import(const char* name, const char* alias = nullptr);
    // `from module import attr [as alias]`; a missing attribute raises
    // ImportError naming it.
    py::object from(const char* module, const char* attr, const char* alias = nullptr);

    // Relative: `from .module import attr [as alias]`, only the module of
    // this module's package, as the interpreter resolves a relative import.
    py::object from_relative(const char* module, const char* attr, const char* alias = nullptr);

    // Relative first, as an implicit relative import: `name` is looked for
    // as a module of this module's package, and only when that attempt
    // raises ImportError imported absolutely, so a module of that name in
    // the package directory takes the library's place. When the package's
    // module exists but fails and there is no library of that name either,
    // the package module's own error is raised.
    py::object import_relative_first(const char* name, const char* alias = nullptr);
    py::object from_relative_first(const char* module, const char* attr,
                                   const char* alias = nullptr);

    // Binds `value` as a module attribute.
    void set(const char* name, py::handle value);

    // Defines a module-level function; it binds its arguments as a `def` of
    // the same parameters does (see Param, also for "/").
    py::object def(const char* name, Impl impl, std::vector<Param> params,
                   const char* doc = nullptr);

    // Creates and binds a class as a class statement does: the bases'
    // __mro_entries__ resolved, the namespace prepared by the most derived
    // metaclass (so __prepare__, __init_subclass__ and __set_name__ of the
    // bases run), `doc` as __doc__ (none: None), the members in order. Its
    // methods read `super()` through Args::super.
    py::object make_class(const char* name, py::tuple bases, std::vector<Member> members,
                          const char* doc = nullptr);

    // Binds `logger`: the logging facility's logger named by __name__, got
    // through the module's own `logging` when it has imported one.
    py::object make_logger();

private:
    py::object find_relative_first(const char* name);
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
// runs `body`. The build passes the module's name, its folder's name, as
// MORVANE_MODULE_NAME, so the name is written once.
#ifndef MORVANE_MODULE_NAME
#define MORVANE_MODULE(DOC, BODY) \
    static_assert(false, "MORVANE_MODULE_NAME is set by the build for each module folder")
#else
#define MORVANE_MODULE(DOC, BODY) MORVANE_MODULE_ENTRY_(MORVANE_MODULE_NAME, DOC, BODY)
#endif
// A second level, so that MORVANE_MODULE_NAME is expanded before ## and #.
#define MORVANE_MODULE_ENTRY_(NAME, DOC, BODY) MORVANE_MODULE_ENTRY_EXPANDED_(NAME, DOC, BODY)
#define MORVANE_MODULE_ENTRY_EXPANDED_(NAME, DOC, BODY)  \
    extern "C" PyMODINIT_FUNC PyInit_##NAME(void) {      \
        return ::morvane::module_init(#NAME, DOC, BODY); \
    }
