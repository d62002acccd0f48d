// The callable type behind every C++-implemented function and method.
#include "morvane/function.hpp"

#include <structmember.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "morvane/errors.hpp"

namespace morvane {

namespace {

struct FunctionData {
    Impl impl;
    std::vector<Param> params;
    Binding binding;
    size_t defaults = 0;  // how many trailing parameters have a default
};

struct NativeFunction {
    PyObject_HEAD
    FunctionData* data;
    PyObject* module;    // the defining module: the function's globals
    PyObject* name;      // __name__
    PyObject* qualname;  // __qualname__
    PyObject* modname;   // __module__
    PyObject* doc;       // __doc__
};

PyMemberDef members[] = {
    {const_cast<char*>("__name__"), T_OBJECT, offsetof(NativeFunction, name), READONLY, nullptr},
    {const_cast<char*>("__qualname__"), T_OBJECT, offsetof(NativeFunction, qualname), READONLY, nullptr},
    {const_cast<char*>("__module__"), T_OBJECT, offsetof(NativeFunction, modname), 0, nullptr},
    {const_cast<char*>("__doc__"), T_OBJECT, offsetof(NativeFunction, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

void dealloc(PyObject* self) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(f->module);
    Py_XDECREF(f->name);
    Py_XDECREF(f->qualname);
    Py_XDECREF(f->modname);
    Py_XDECREF(f->doc);
    delete f->data;
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* repr(PyObject* self) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    return PyUnicode_FromFormat("<built-in function %U>", f->qualname);
}

// Binds like a Python function: a method fetched through an instance becomes
// a bound method; anything else is returned as it is.
PyObject* descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    if (f->data->binding != Binding::method || obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

// The interpreter's own texts for a bad call of a Python function.
PyObject* too_many_positional(const NativeFunction* f, Py_ssize_t given) {
    const auto count = static_cast<Py_ssize_t>(f->data->params.size());
    const auto defaults = static_cast<Py_ssize_t>(f->data->defaults);
    PyObject* sig;
    bool plural;
    if (defaults) {
        plural = true;
        sig = PyUnicode_FromFormat("from %zd to %zd", count - defaults, count);
    } else {
        plural = count != 1;
        sig = PyUnicode_FromFormat("%zd", count);
    }
    if (sig == nullptr) return nullptr;
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd %s given",
                 f->qualname, sig, plural ? "s" : "", given, given == 1 ? "was" : "were");
    Py_DECREF(sig);
    return nullptr;
}

PyObject* missing_arguments(const NativeFunction* f, PyObject* const* values) {
    const auto& params = f->data->params;
    PyObject* names = PyList_New(0);
    if (names == nullptr) return nullptr;
    for (size_t i = 0; i < params.size(); ++i) {
        if (values[i] != nullptr || params[i].default_value) continue;
        PyObject* raw = PyUnicode_FromString(params[i].name);
        PyObject* quoted = raw ? PyObject_Repr(raw) : nullptr;
        Py_XDECREF(raw);
        if (quoted == nullptr || PyList_Append(names, quoted) < 0) {
            Py_XDECREF(quoted);
            Py_DECREF(names);
            return nullptr;
        }
        Py_DECREF(quoted);
    }
    const Py_ssize_t n = PyList_GET_SIZE(names);
    PyObject* text = nullptr;
    if (n == 1) {
        text = PyList_GET_ITEM(names, 0);
        Py_INCREF(text);
    } else {
        PyObject* tail = PyUnicode_FromFormat(n == 2 ? "%U and %U" : "%U, and %U",
                                              PyList_GET_ITEM(names, n - 2),
                                              PyList_GET_ITEM(names, n - 1));
        PyObject* head = tail ? PyList_GetSlice(names, 0, n - 2) : nullptr;
        if (head && PyList_Append(head, tail) == 0) {
            PyObject* sep = PyUnicode_FromString(", ");
            if (sep) text = PyUnicode_Join(sep, head);
            Py_XDECREF(sep);
        }
        Py_XDECREF(head);
        Py_XDECREF(tail);
    }
    if (text != nullptr) {
        PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U",
                     f->qualname, n, n == 1 ? "" : "s", text);
        Py_DECREF(text);
    }
    Py_DECREF(names);
    return nullptr;
}

PyObject* invoke(NativeFunction* f, PyObject* const* values, size_t count) {
    PyObject* result = nullptr;
    guard([&] {
        Args args(f->module, f->data->params, values, count);
        py::object out = f->data->impl(args);
        result = out ? out.release().ptr() : (Py_INCREF(Py_None), Py_None);
    });
    return result;
}

PyObject* call(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* f = reinterpret_cast<NativeFunction*>(self);
    const FunctionData& d = *f->data;
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    const bool has_kwargs = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;

    if (d.binding == Binding::positional_only) {
        if (has_kwargs) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments",
                         PyUnicode_AsUTF8(f->name));
            return nullptr;
        }
        if (given != 1) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)",
                         PyUnicode_AsUTF8(f->name), given);
            return nullptr;
        }
        PyObject* values[1] = {PyTuple_GET_ITEM(args, 0)};
        return invoke(f, values, 1);
    }

    const size_t count = d.params.size();
    std::vector<PyObject*> values(count, nullptr);
    const size_t positional = std::min(static_cast<size_t>(given), count);
    for (size_t i = 0; i < positional; ++i) values[i] = PyTuple_GET_ITEM(args, i);

    if (has_kwargs) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
                return nullptr;
            }
            size_t j = 0;
            while (j < count && PyUnicode_CompareWithASCIIString(key, d.params[j].name) != 0) ++j;
            if (j == count) {
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                             f->qualname, key);
                return nullptr;
            }
            if (values[j] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                             f->qualname, key);
                return nullptr;
            }
            values[j] = value;
        }
    }
    if (static_cast<size_t>(given) > count) return too_many_positional(f, given);

    for (size_t i = 0; i < count; ++i) {
        if (values[i] != nullptr) continue;
        if (!d.params[i].default_value) return missing_arguments(f, values.data());
        values[i] = d.params[i].default_value.ptr();
    }
    return invoke(f, values.data(), count);
}

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_call, reinterpret_cast<void*>(call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(descr_get)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_members, members},
    {0, nullptr},
};

PyType_Spec spec = {"native_function", sizeof(NativeFunction), 0, Py_TPFLAGS_DEFAULT, slots};

PyObject* function_type() {
    static PyObject* type = nullptr;  // one per extension module, never freed
    if (type == nullptr) type = ok(PyType_FromSpec(&spec));
    return type;
}

}  // namespace

py::handle Args::arg(const char* name) const {
    for (size_t i = 0; i < count_ && i < params_->size(); ++i)
        if (std::strcmp((*params_)[i].name, name) == 0) return values_[i];
    raise(PyExc_SystemError, std::string("no parameter named ") + name);
}

py::object make_function(py::handle module, const char* name, const std::string& qualname,
                         Impl impl, std::vector<Param> params, Binding binding,
                         const char* doc) {
    auto data = std::make_unique<FunctionData>();
    data->impl = impl;
    data->binding = binding;
    for (const Param& p : params) {
        if (p.default_value) {
            ++data->defaults;
        } else if (data->defaults) {
            raise(PyExc_SystemError, std::string("non-default parameter follows default in ") + name);
        }
    }
    data->params = std::move(params);
    if (binding == Binding::positional_only && data->params.size() != 1)
        raise(PyExc_SystemError, std::string("positional-only binding needs one parameter: ") + name);

    py::object modname = module.attr("__name__");
    py::object name_obj = py::str(name);
    py::object qualname_obj = py::str(qualname);
    py::object doc_obj = doc ? py::object(py::str(doc)) : py::none();

    PyObject* type = function_type();
    auto* f = PyObject_New(NativeFunction, reinterpret_cast<PyTypeObject*>(type));
    if (f == nullptr) rethrow();
    f->data = data.release();
    f->module = py::reinterpret_borrow<py::object>(module).release().ptr();
    f->name = name_obj.release().ptr();
    f->qualname = qualname_obj.release().ptr();
    f->modname = modname.release().ptr();
    f->doc = doc_obj.release().ptr();
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

}  // namespace morvane
