// Module frame and loading helpers.
#include "morvane/module.hpp"

#include "morvane/runtime.hpp"

namespace morvane {

namespace {

// Each extension module links its own copy of this library, so this is the
// frame of exactly one module.
struct Frame {
    PyModuleDef def;
    PyMethodDef methods[1];
    PyModuleDef_Slot slots[3];
    Body body = nullptr;
    PyObject* module = nullptr;  // the one module object of the process
    bool executed = false;
};

Frame frame;

// Creates the module object from the import spec, or hands back the one
// already made, so a re-import (also after removal from sys.modules) finds
// the same object with its state.
PyObject* create(PyObject* spec, PyModuleDef* /*def*/) {
    if (frame.module != nullptr) {
        Py_INCREF(frame.module);
        return frame.module;
    }
    PyObject* name = PyObject_GetAttrString(spec, "name");
    if (name == nullptr) return nullptr;
    PyObject* module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (module == nullptr) return nullptr;
    Py_INCREF(module);
    frame.module = module;
    return module;
}

// Runs the module body once per process. A failed body leaves nothing
// cached, so a later import starts afresh.
int exec(PyObject* module) {
    if (frame.executed) return 0;
    const bool done = guard([&] {
        prepare_errors();
        Module m(module);
        frame.body(m);
    });
    if (!done) {
        Py_CLEAR(frame.module);
        return -1;
    }
    frame.executed = true;
    return 0;
}

}  // namespace

Member method(const char* name, Impl impl, std::vector<Param> params, const char* doc) {
    return Member{Member::Kind::method, name, impl, std::move(params), nullptr, {}, doc};
}

Member class_method(const char* name, Impl impl, std::vector<Param> params, const char* doc) {
    return Member{Member::Kind::class_method, name, impl, std::move(params), nullptr, {}, doc};
}

Member static_method(const char* name, Impl impl, std::vector<Param> params, const char* doc) {
    return Member{Member::Kind::static_method, name, impl, std::move(params), nullptr, {}, doc};
}

Member property(const char* name, Impl getter, Impl setter, const char* doc) {
    return Member{Member::Kind::property, name, getter, {}, setter, {}, doc};
}

Member class_attribute(const char* name, py::object value) {
    return Member{Member::Kind::attribute, name, nullptr, {}, nullptr, std::move(value), nullptr};
}

PyObject* module_init(const char* name, const char* doc, Body body) {
    if (frame.body == nullptr) {
        frame.body = body;
        frame.methods[0] = PyMethodDef{nullptr, nullptr, 0, nullptr};
        frame.slots[0] = PyModuleDef_Slot{Py_mod_create, reinterpret_cast<void*>(create)};
        frame.slots[1] = PyModuleDef_Slot{Py_mod_exec, reinterpret_cast<void*>(exec)};
        frame.slots[2] = PyModuleDef_Slot{0, nullptr};
        frame.def = PyModuleDef{PyModuleDef_HEAD_INIT, name,    doc,     0,      frame.methods,
                                frame.slots,           nullptr, nullptr, nullptr};
    }
    return PyModuleDef_Init(&frame.def);
}

std::string Module::name() const { return str(module_.attr("__name__")); }

namespace {

// An error taken out of the interpreter's indicator, to raise again later.
struct Fetched {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;

    Fetched() {
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        if (trace != nullptr && value != nullptr) PyException_SetTraceback(value, trace);
    }
    ~Fetched() {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(trace);
    }
    Fetched(const Fetched&) = delete;
    Fetched& operator=(const Fetched&) = delete;

    // Whether it says that the module `full` does not exist: not found
    // itself, or one of the packages on its path.
    bool not_found(const std::string& full) const {
        if (value == nullptr || !PyErr_GivenExceptionMatches(type, PyExc_ModuleNotFoundError))
            return false;
        PyObject* name = PyObject_GetAttrString(value, "name");
        if (name == nullptr) {
            PyErr_Clear();
            return false;
        }
        bool missing = false;
        if (PyUnicode_Check(name)) {
            const char* text = PyUnicode_AsUTF8(name);
            if (text == nullptr) {
                PyErr_Clear();
            } else {
                const std::string n = text;
                missing = full == n || full.compare(0, n.size() + 1, n + ".") == 0;
            }
        }
        Py_DECREF(name);
        return missing;
    }

    // Sets it as the current error again and unwinds.
    [[noreturn]] void raise_again() {
        PyErr_Restore(type, value, trace);
        type = value = trace = nullptr;
        rethrow();
    }
};

}  // namespace

py::object Module::find_relative_first(const char* name) {
    PyObject* package = PyObject_GetAttrString(module_.ptr(), "__package__");
    if (package == nullptr) PyErr_Clear();
    py::object package_name = py::reinterpret_steal<py::object>(package);
    if (!package_name || !PyUnicode_Check(package) || PyUnicode_GET_LENGTH(package) == 0)
        return own(PyImport_ImportModule(name));

    py::object relative = own(PyUnicode_FromFormat("%U.%s", package, name));
    PyObject* found = PyImport_Import(relative.ptr());
    if (found != nullptr) return py::reinterpret_steal<py::object>(found);
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) rethrow();
    Fetched relative_error;
    const bool relative_missing = relative_error.not_found(str(relative));

    found = PyImport_ImportModule(name);
    if (found != nullptr) return py::reinterpret_steal<py::object>(found);
    if (relative_missing) rethrow();
    // The package's module exists and failed. Without a library of that
    // name, its own error is the one that tells what went wrong; otherwise
    // the library's error is raised with it as the context, as an
    // `except ImportError:` fallback would show both.
    Fetched absolute_error;
    if (absolute_error.value == nullptr || absolute_error.not_found(name))
        relative_error.raise_again();
    if (PyObject* context = PyException_GetContext(absolute_error.value)) {
        Py_DECREF(context);
    } else {
        Py_XINCREF(relative_error.value);
        PyException_SetContext(absolute_error.value, relative_error.value);
    }
    absolute_error.raise_again();
}

py::object Module::import(const char* name, const char* alias) {
    py::object found = own(PyImport_ImportModule(name));
    set(alias ? alias : name, found);
    return found;
}

py::object Module::from(const char* module, const char* attr, const char* alias) {
    return take(own(PyImport_ImportModule(module)), attr, alias);
}

py::object Module::import_relative_first(const char* name, const char* alias) {
    py::object found = find_relative_first(name);
    set(alias ? alias : name, found);
    return found;
}

py::object Module::from_relative_first(const char* module, const char* attr, const char* alias) {
    return take(find_relative_first(module), attr, alias);
}

py::object Module::from_relative(const char* module, const char* attr, const char* alias) {
    // __import__(module, globals(), None, (attr,), 1): the interpreter's own
    // resolution against __package__, with its errors.
    PyObject* globals = PyModule_GetDict(module_.ptr());  // borrowed
    if (globals == nullptr) rethrow();
    py::tuple fromlist = py::make_tuple(py::str(attr));
    py::object source =
        own(PyImport_ImportModuleLevel(module, globals, nullptr, fromlist.ptr(), 1));
    return take(source, attr, alias);
}

py::object Module::take(py::object source, const char* attr, const char* alias) {
    PyObject* value = PyObject_GetAttrString(source.ptr(), attr);
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) rethrow();
        PyErr_Clear();
        // As `from package import submodule` does, try the submodule.
        py::object source_name = source.attr("__name__");
        PyObject* sub_name = PyUnicode_FromFormat("%U.%s", source_name.ptr(), attr);
        if (sub_name == nullptr) rethrow();
        value = PyImport_Import(sub_name);
        Py_DECREF(sub_name);
        if (value == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_ImportError)) rethrow();
            PyErr_Clear();
            PyObject* path = PyObject_GetAttrString(source.ptr(), "__file__");
            if (path == nullptr) PyErr_Clear();
            py::object attr_obj = py::str(attr);
            PyObject* message =
                path && path != Py_None
                    ? PyUnicode_FromFormat("cannot import name %R from %R (%S)", attr_obj.ptr(),
                                           source_name.ptr(), path)
                    : PyUnicode_FromFormat("cannot import name %R from %R (unknown location)",
                                           attr_obj.ptr(), source_name.ptr());
            if (message != nullptr) {
                PyErr_SetImportError(message, source_name.ptr(), path ? path : Py_None);
                Py_DECREF(message);
            }
            Py_XDECREF(path);
            rethrow();
        }
    }
    py::object result = py::reinterpret_steal<py::object>(value);
    set(alias ? alias : attr, result);
    return result;
}

void Module::set(const char* name, py::handle value) {
    ok(PyObject_SetAttrString(module_.ptr(), name, value.ptr()));
}

py::object Module::def(const char* name, Impl impl, std::vector<Param> params, const char* doc) {
    py::object f =
        make_function(module_, name, name, impl, std::move(params), Binding::function, doc);
    set(name, f);
    return f;
}

py::object Module::make_class(const char* name, py::tuple bases, std::vector<Member> members,
                              const char* doc) {
    // What a class statement does: resolve __mro_entries__, let the most
    // derived metaclass prepare the namespace, then call it.
    py::object types = own(PyImport_ImportModule("types"));
    py::object resolved = types.attr("resolve_bases")(bases);
    py::tuple prepared = types.attr("prepare_class")(name, resolved);
    py::object meta = prepared[0];
    py::object ns = prepared[1];
    py::dict kwds = prepared[2];
    ns[py::str("__module__")] = module_.attr("__name__");
    ns[py::str("__qualname__")] = py::str(name);
    if (doc != nullptr) ns[py::str("__doc__")] = py::str(doc);

    std::vector<py::object> functions;  // each learns its class once it exists
    auto function = [&](const char* fname, Impl impl, std::vector<Param> params, Binding binding,
                        const char* fdoc) {
        functions.push_back(make_function(module_, fname, std::string(name) + "." + fname, impl,
                                          std::move(params), binding, fdoc));
        return functions.back();
    };
    for (Member& m : members) {
        // As type() does for a plain function under these names.
        if (m.kind == Member::Kind::method) {
            const std::string special = m.name;
            if (special == "__new__") m.kind = Member::Kind::static_method;
            if (special == "__init_subclass__" || special == "__class_getitem__")
                m.kind = Member::Kind::class_method;
        }
        py::object value;
        switch (m.kind) {
            case Member::Kind::method:
                value = function(m.name, m.impl, std::move(m.params), Binding::method, m.doc);
                break;
            case Member::Kind::class_method:
                value = own(PyClassMethod_New(
                    function(m.name, m.impl, std::move(m.params), Binding::method, m.doc).ptr()));
                break;
            case Member::Kind::static_method:
                value = own(PyStaticMethod_New(
                    function(m.name, m.impl, std::move(m.params), Binding::function, m.doc).ptr()));
                break;
            case Member::Kind::property: {
                py::object getter = function(m.name, m.impl, {"self"}, Binding::method, m.doc);
                py::object setter = m.setter ? function(m.name, m.setter, {"self", "value"},
                                                        Binding::method, nullptr)
                                             : py::none();
                value = own(PyObject_CallFunctionObjArgs(
                    reinterpret_cast<PyObject*>(&PyProperty_Type), getter.ptr(), setter.ptr(),
                    Py_None, Py_None, nullptr));
                break;
            }
            case Member::Kind::attribute:
                if (!m.value) raise(PyExc_SystemError, std::string("no value for ") + m.name);
                value = m.value;
                break;
        }
        ns[py::str(m.name)] = value;
    }
    if (!resolved.is(bases)) ns[py::str("__orig_bases__")] = bases;
    py::object cls = meta(py::str(name), resolved, ns, **kwds);
    for (const py::object& f : functions) set_defining_class(f, cls);
    set(name, cls);
    return cls;
}

py::object Module::make_logger() {
    // `logger = logging.getLogger(__name__)`: the module's `logging` if it
    // bound one, so a module whose imports come from its package first
    // gets the same facility its other code uses.
    auto logging =
        py::reinterpret_steal<py::object>(PyObject_GetAttrString(module_.ptr(), "logging"));
    if (!logging) PyErr_Clear();
    if (!logging || !PyModule_Check(logging.ptr())) logging = own(PyImport_ImportModule("logging"));
    py::object logger = logging.attr("getLogger")(module_.attr("__name__"));
    set("logger", logger);
    return logger;
}

}  // namespace morvane
