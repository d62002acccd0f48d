// The callable type behind every C++-implemented function and method.
#include "morvane/function.hpp"

#include <structmember.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "morvane/errors.hpp"
#include "morvane/runtime.hpp"

namespace morvane {

namespace {

using Kind = Param::Kind;

// The call plan of one function: describe fills it once and call reads it on each call. For (a,
// b=1, *args, c, **kw) params holds five entries, positional is 2, positional_defaults is 1,
// var_positional is 2 and var_keyword is 4.
struct FunctionData {
    Impl impl;
    std::vector<Param> params;  // in declared order; the markers "*" and "/" are not kept
    Binding binding;
    bool only_by_position = false;   // its one parameter is positional-only
    size_t positional = 0;           // parameters bindable by position
    size_t positional_defaults = 0;  // how many of them, from the end, have a default
    Py_ssize_t var_positional = -1;  // index of "*args", if any
    Py_ssize_t var_keyword = -1;     // index of "**kwargs", if any
    // Parallel to the captured tuple of the function object: the name at index i belongs to the
    // tuple's item i. Empty for a function that is not a closure.
    std::vector<std::string> captured_names;
};

}  // namespace

// The Python object itself. PyObject_HEAD has to stay first, because the slots cast between
// PyObject* and this type. The object owns data and a reference for each non-null PyObject* field,
// and dealloc gives them all back.
struct NativeFunctionObject {
    PyObject_HEAD
    FunctionData* data;
    PyObject* module;    // the defining module: the function's globals
    PyObject* name;      // __name__
    PyObject* qualname;  // __qualname__
    PyObject* modname;   // __module__
    PyObject* doc;       // __doc__
    PyObject* captured;  // tuple of the closure's values, in captured_names order, or null
    PyObject* owner;     // the class that defines the method, or null
};

namespace {

using Fn = NativeFunctionObject;

// __name__ and __qualname__ are read-only because the error texts and repr format them with %U,
// which needs a str. __module__ and __doc__ can be assigned from Python, as on a Python function.
PyMemberDef members[] = {
    {const_cast<char*>("__name__"), T_OBJECT, offsetof(Fn, name), READONLY, nullptr},
    {const_cast<char*>("__qualname__"), T_OBJECT, offsetof(Fn, qualname), READONLY, nullptr},
    {const_cast<char*>("__module__"), T_OBJECT, offsetof(Fn, modname), 0, nullptr},
    {const_cast<char*>("__doc__"), T_OBJECT, offsetof(Fn, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

int traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<Fn*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->captured);
    Py_VISIT(f->owner);
    // Defaults are Python objects held from C++ memory, so the collector learns of these
    // references only through this loop.
    if (f->data != nullptr)
        for (const Param& p : f->data->params) Py_VISIT(p.default_value.ptr());
    return 0;
}

// Breaks the cycles a function takes part in: a closure's values that refer
// back to it, and class -> method -> defining class.
int clear(PyObject* self) {
    // Only these two fields are dropped; data, module and the names stay, so a call that arrives
    // after clearing still works. Args::captured and Args::super test for the null fields and
    // raise.
    auto* f = reinterpret_cast<Fn*>(self);
    Py_CLEAR(f->captured);
    Py_CLEAR(f->owner);
    return 0;
}

void dealloc(PyObject* self) {
    auto* f = reinterpret_cast<Fn*>(self);
    PyTypeObject* type = Py_TYPE(self);
    // Untracking comes first: the decrefs below can run other code and start a collection, which
    // must not traverse a half-destroyed object.
    PyObject_GC_UnTrack(self);
    clear(self);
    Py_XDECREF(f->module);
    Py_XDECREF(f->name);
    Py_XDECREF(f->qualname);
    Py_XDECREF(f->modname);
    Py_XDECREF(f->doc);
    delete f->data;
    type->tp_free(self);
    // An instance of a heap type holds a reference to its type. It is released last, since tp_free
    // is reached through the type.
    Py_DECREF(type);
}

PyObject* repr(PyObject* self) {
    auto* f = reinterpret_cast<Fn*>(self);
    return PyUnicode_FromFormat("<built-in function %U>", f->qualname);
}

// Binds like a Python function: a method fetched through an instance becomes
// a bound method; anything else is returned as it is.
PyObject* descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) {
    auto* f = reinterpret_cast<Fn*>(self);
    // obj is null when the function is fetched from the class itself, so Class.method gives the
    // plain function and the caller passes self by hand. The slot must return a new reference,
    // hence the incref.
    if (f->data->binding != Binding::method || obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

// The name the interpreter puts in front of a bad call's message: the
// qualified name from 3.10 on, the plain name before.
PyObject* shown_name(const Fn* f) {
#if PY_VERSION_HEX >= 0x030A0000
    return f->qualname;
#else
    return f->name;
#endif
}

// The interpreter's own texts for a bad call of a Python function.
PyObject* too_many_positional(const Fn* f, Py_ssize_t given, PyObject* const* values) {
    const FunctionData& d = *f->data;
    const auto count = static_cast<Py_ssize_t>(d.positional);
    const auto defaults = static_cast<Py_ssize_t>(d.positional_defaults);
    // values holds only what the caller passed at this point, as call fills in defaults later; a
    // keyword-only parameter left to its default is therefore not counted.
    Py_ssize_t keyword_only_given = 0;
    for (size_t i = 0; i < d.params.size(); ++i)
        if (d.params[i].kind == Kind::keyword_only && values[i] != nullptr) ++keyword_only_given;
    py::object sig;
    bool plural;
    // A range is always plural, even "from 0 to 1 positional arguments". For (a, b=1) called with
    // three values, count is 2 and defaults is 1, giving "takes from 1 to 2 positional arguments
    // but 3 were given".
    if (defaults) {
        plural = true;
        sig = py::reinterpret_steal<py::object>(
            PyUnicode_FromFormat("from %zd to %zd", count - defaults, count));
    } else {
        plural = count != 1;
        sig = py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%zd", count));
    }
    if (!sig) return nullptr;
    // The extra phrase appears only if keyword-only arguments were passed too. For (a, *, k)
    // called as f(1, 2, k=3) the message ends "takes 1 positional argument but 2 positional
    // arguments (and 1 keyword-only argument) were given".
    py::object keyword_only_sig = py::reinterpret_steal<py::object>(
        keyword_only_given
            ? PyUnicode_FromFormat(" positional argument%s (and %zd keyword-only argument%s)",
                                   given != 1 ? "s" : "", keyword_only_given,
                                   keyword_only_given != 1 ? "s" : "")
            : PyUnicode_FromString(""));
    if (!keyword_only_sig) return nullptr;
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given",
                 shown_name(f), sig.ptr(), plural ? "s" : "", given, keyword_only_sig.ptr(),
                 given == 1 && !keyword_only_given ? "was" : "were");
    return nullptr;
}

// "f() missing 2 required positional arguments: 'a' and 'b'" for the unset
// required parameters of `kind`.
PyObject* missing_arguments(const Fn* f, PyObject* const* values, Kind kind) {
    const auto& params = f->data->params;
    PyObject* names = PyList_New(0);
    if (names == nullptr) return nullptr;
    for (size_t i = 0; i < params.size(); ++i) {
        // Skips what is bound and what has a default. call has already seen at least one unset
        // parameter of this kind, so the list ends up with one name or more, which the indexing by
        // n - 2 below relies on.
        if (params[i].kind != kind || values[i] != nullptr || params[i].default_value) continue;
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
        // The last two names are joined first and then appended to the rest. For 'a', 'b', 'c' the
        // tail is "'b', and 'c'" and the head is ['a'], giving "'a', 'b', and 'c'". With two names
        // the head is empty and the tail is the whole text.
        PyObject* tail =
            PyUnicode_FromFormat(n == 2 ? "%U and %U" : "%U, and %U", PyList_GET_ITEM(names, n - 2),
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
        PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %U", shown_name(f),
                     n, kind == Kind::positional ? "positional" : "keyword-only", n == 1 ? "" : "s",
                     text);
        Py_DECREF(text);
    }
    Py_DECREF(names);
    return nullptr;
}

// Runs the C++ body on a complete set of values, one for each entry of params and in the same
// order. The pointers are borrowed: call and its caller keep the objects alive until the body
// returns. result is set last, so a body that throws leaves it null, and an empty return value
// becomes None.
PyObject* invoke(Fn* f, PyObject* const* values) {
    PyObject* result = nullptr;
    guard([&] {
        Args args(f, values);
        py::object out = f->data->impl(args);
        result = out ? out.release().ptr() : (Py_INCREF(Py_None), Py_None);
    });
    return result;
}

// The index of the parameter a keyword names, or -1.
Py_ssize_t keyword_index(const FunctionData& d, PyObject* key) {
    for (size_t j = 0; j < d.params.size(); ++j) {
        const Param& p = d.params[j];
        // The names of "*args" and "**kwargs" cannot be bound by keyword. With (**kwargs), a call
        // f(kwargs=1) puts the key "kwargs" into the dict, as for a Python function.
        if (p.kind != Kind::positional && p.kind != Kind::keyword_only) continue;
        if (PyUnicode_CompareWithASCIIString(key, p.name) == 0) return static_cast<Py_ssize_t>(j);
    }
    return -1;
}

// Binds as the interpreter binds a call of a Python function, with its
// errors in its order: keywords first, then surplus positions, then missing
// positional and keyword-only parameters.
PyObject* call(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* f = reinterpret_cast<Fn*>(self);
    const FunctionData& d = *f->data;
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    const bool has_kwargs = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;

    // The single positional-only parameter takes a short path without a vector, and its errors use
    // the wording of built-in functions, with the plain name rather than the qualified one.
    if (d.only_by_position) {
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
        return invoke(f, values);
    }

    const size_t count = d.params.size();
    std::vector<PyObject*> values(count, nullptr);
    // A position in args is also an index into params, because describe lets no positional
    // parameter come after a star. Surplus positions are left aside here and reported only after
    // the keywords are checked.
    const size_t positional = std::min(static_cast<size_t>(given), d.positional);
    for (size_t i = 0; i < positional; ++i) values[i] = PyTuple_GET_ITEM(args, i);
    py::object rest, extra;  // the "*args" tuple and "**kwargs" dict, held for the call
    if (d.var_positional >= 0) {
        // For (a, *args) called with 1, 2, 3 the slice runs from 1 to 3 and holds (2, 3). When
        // fewer values than positional parameters are given, the slice is clamped to an empty
        // tuple, so "*args" is never unset.
        rest = py::reinterpret_steal<py::object>(
            PyTuple_GetSlice(args, static_cast<Py_ssize_t>(d.positional), given));
        if (!rest) return nullptr;
        values[d.var_positional] = rest.ptr();
    }
    if (d.var_keyword >= 0) {
        // A new dict for each call, made even without keywords, so the body may change it without
        // touching the caller's dict.
        extra = py::reinterpret_steal<py::object>(PyDict_New());
        if (!extra) return nullptr;
        values[d.var_keyword] = extra.ptr();
    }

    if (has_kwargs) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", shown_name(f));
                return nullptr;
            }
            const Py_ssize_t j = keyword_index(d, key);
            if (j < 0) {
                if (extra) {
                    if (PyDict_SetItem(extra.ptr(), key, value) < 0) return nullptr;
                    continue;
                }
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                             shown_name(f), key);
                return nullptr;
            }
            // A dict has no repeated keys, so a filled slot means the parameter was already bound
            // by position, as in f(1, a=2) for (a).
            if (values[j] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                             shown_name(f), key);
                return nullptr;
            }
            values[j] = value;
        }
    }
    // This must come after the keywords and before the defaults: the message counts the
    // keyword-only arguments passed, and a default in values would be counted as one.
    if (static_cast<size_t>(given) > d.positional && d.var_positional < 0)
        return too_many_positional(f, given, values.data());

    // Both kinds are collected before either is reported, so that a missing positional parameter
    // wins over a missing keyword-only one wherever they stand. "*args" and "**kwargs" were filled
    // above and do not get past the first test.
    bool missing_positional = false, missing_keyword_only = false;
    for (size_t i = 0; i < count; ++i) {
        if (values[i] != nullptr) continue;
        if (d.params[i].default_value) {
            // Borrowed from the parameter and shared by all calls, so a mutable default keeps its
            // changes from one call to the next, as in Python.
            values[i] = d.params[i].default_value.ptr();
        } else if (d.params[i].kind == Kind::positional) {
            missing_positional = true;
        } else {
            missing_keyword_only = true;
        }
    }
    if (missing_positional) return missing_arguments(f, values.data(), Kind::positional);
    if (missing_keyword_only) return missing_arguments(f, values.data(), Kind::keyword_only);
    return invoke(f, values.data());
}

// inspect.signature(f): the parameters as a `def` of the same signature
// declares them.
PyObject* get_signature(PyObject* self, void* /*closure*/) {
    auto* f = reinterpret_cast<Fn*>(self);
    PyObject* result = nullptr;
    guard([&] {
        // inspect is imported when a signature is asked for, so creating and calling functions
        // does not need it.
        py::object inspect = own(PyImport_ImportModule("inspect"));
        py::object parameter = inspect.attr("Parameter");
        py::list params;
        for (const Param& p : f->data->params) {
            const char* kind = "POSITIONAL_OR_KEYWORD";
            if (p.kind == Kind::positional_only)
                kind = "POSITIONAL_ONLY";
            else if (p.kind == Kind::var_positional)
                kind = "VAR_POSITIONAL";
            else if (p.kind == Kind::keyword_only)
                kind = "KEYWORD_ONLY";
            else if (p.kind == Kind::var_keyword)
                kind = "VAR_KEYWORD";
            // The default is passed only if there is one; left out, inspect marks the parameter as
            // required. The dropped markers need no entry, since the kinds already tell where "/"
            // and "*" stand.
            py::object entry = p.default_value ? parameter(p.name, parameter.attr(kind),
                                                           py::arg("default") = p.default_value)
                                               : parameter(p.name, parameter.attr(kind));
            params.append(entry);
        }
        result = inspect.attr("Signature")(params).release().ptr();
    });
    return result;
}

// Pickled by reference: the unpickler finds the function again as the
// attribute path __qualname__ of the module __module__. A closure's path
// holds "<locals>", which pickle refuses as it refuses a nested def.
PyObject* reduce(PyObject* self, PyObject* /*unused*/) {
    // A string returned from __reduce__ means a global name to pickle. The copy module treats it
    // likewise and returns the same object.
    auto* f = reinterpret_cast<Fn*>(self);
    Py_INCREF(f->qualname);
    return f->qualname;
}

PyGetSetDef getset[] = {
    {const_cast<char*>("__signature__"), get_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(clear)},
    {Py_tp_call, reinterpret_cast<void*>(call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(descr_get)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_members, members},
    {Py_tp_getset, getset},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed, which is why is_native_function can
// compare types exactly. Py_TPFLAGS_HAVE_GC requires the traverse slot and allocation through
// PyObject_GC_New.
PyType_Spec spec = {"native_function", sizeof(Fn), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                    slots};

PyTypeObject* function_type() {
    static PyObject* type = nullptr;  // one per extension module, never freed
    if (type == nullptr) type = ok(PyType_FromSpec(&spec));
    return reinterpret_cast<PyTypeObject*>(type);
}

// Checks the parameter list as the compiler checks a `def` and lays it out.
std::unique_ptr<FunctionData> describe(const char* name, Impl impl, std::vector<Param> params,
                                       Binding binding) {
    // Completes the message with the function's name, for example "a second * in the parameters of
    // f". It is a SystemError because the mistake is in the C++ declaration, not in a Python call.
    auto fault = [&](const char* what) {
        raise(PyExc_SystemError, std::string(what) + " in the parameters of " + name);
    };
    auto data = std::make_unique<FunctionData>();
    data->impl = impl;
    data->binding = binding;
    bool starred = false;
    for (Param& p : params) {
        if (data->only_by_position) fault("a parameter follows /");
        if (data->var_keyword >= 0) fault("a parameter follows **kwargs");
        const auto index = static_cast<Py_ssize_t>(data->params.size());
        switch (p.kind) {
            case Kind::positional_only:
                // Built-in binding is written for one argument only.
                if (data->params.size() != 1 || data->params[0].kind != Kind::positional ||
                    data->params[0].default_value)
                    fault("a / not after a single required parameter");
                // The marker changes the parameter before it and is then dropped. That parameter
                // was already counted in positional when it was read as an ordinary one.
                data->params[0].kind = Kind::positional_only;
                data->only_by_position = true;
                continue;
            case Kind::var_positional:
                // starred is set by both "*args" and a bare "*", so either one after the other is
                // refused.
                if (starred) fault("a second *");
                if (p.default_value) fault("a default for *args");
                starred = true;
                if (p.name[0] == '\0') continue;  // a bare "*": a marker, not a parameter
                data->var_positional = index;
                break;
            case Kind::var_keyword:
                if (p.default_value) fault("a default for **kwargs");
                data->var_keyword = index;
                break;
            case Kind::keyword_only:
            case Kind::positional:
                if (starred) {
                    // Whatever follows a star can be passed only by keyword, even if it was
                    // declared as an ordinary parameter. Leaving the switch here keeps it out of
                    // the positional counts and lets (*, a=1, b) through, as Python does.
                    p.kind = Kind::keyword_only;
                    break;
                }
                ++data->positional;
                // Defaults must form the tail of the positional parameters, since
                // too_many_positional computes the smallest count as positional minus
                // positional_defaults. (a, b=1, c=2) gives 3 and 2; (a=1, b) is refused.
                if (p.default_value)
                    ++data->positional_defaults;
                else if (data->positional_defaults)
                    fault("a non-default parameter follows a default");
                break;
        }
        // Keywords and Args::arg look parameters up by name and take the first match, so a second
        // one of the same name could not be reached. Markers never get here.
        for (const Param& q : data->params)
            if (std::strcmp(q.name, p.name) == 0) fault("a duplicate name");
        data->params.push_back(std::move(p));
    }
    // Refuses (a, *) and also (*, **kwargs), as Python does. "*args" needs nothing after it.
    if (starred && data->var_positional < 0 &&
        std::none_of(data->params.begin(), data->params.end(),
                     [](const Param& p) { return p.kind == Kind::keyword_only; }))
        fault("a bare * without keyword-only parameters");
    return data;
}

Fn* create(py::handle module, std::unique_ptr<FunctionData> data, const char* name,
           const std::string& qualname, const char* doc) {
    // Everything that can throw is done before the object is allocated, so no half-built function
    // has to be undone. Until the release below, data still belongs to the unique_ptr and is freed
    // on a failure.
    py::object modname = module.attr("__name__");
    py::object name_obj = py::str(name);
    py::object qualname_obj = py::str(qualname);
    py::object doc_obj = doc ? py::object(py::str(doc)) : py::none();

    auto* f = PyObject_GC_New(Fn, function_type());
    if (f == nullptr) rethrow();
    f->data = data.release();
    f->module = py::reinterpret_borrow<py::object>(module).release().ptr();
    f->name = name_obj.release().ptr();
    f->qualname = qualname_obj.release().ptr();
    f->modname = modname.release().ptr();
    f->doc = doc_obj.release().ptr();
    // PyObject_GC_New does not zero the fields after the header, so the optional ones must be set
    // to null by hand before traverse or dealloc can read them.
    f->captured = nullptr;
    f->owner = nullptr;
    // Tracking comes last, as the collector may traverse the object from here on and reads its
    // fields.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return f;
}

const Fn& checked(const NativeFunctionObject* f) {
    if (f == nullptr) raise(PyExc_SystemError, "arguments of no function");
    return *f;
}

}  // namespace

// The handle is borrowed and valid during the call. call has bound or defaulted each parameter
// before the body runs, so an optional one yields its default here. An unknown name is a mistake
// in the C++ body, hence SystemError.
py::handle Args::arg(const char* name) const {
    const Fn& f = checked(function_);
    const auto& params = f.data->params;
    for (size_t i = 0; i < params.size(); ++i)
        if (std::strcmp(params[i].name, name) == 0) return values_[i];
    raise(PyExc_SystemError, std::string("no parameter named ") + name);
}

py::handle Args::captured(const char* name) const {
    const Fn& f = checked(function_);
    const auto& names = f.data->captured_names;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name && f.captured != nullptr)
            return PyTuple_GET_ITEM(f.captured, static_cast<Py_ssize_t>(i));
    raise(PyExc_SystemError, std::string("no captured value named ") + name);
}

// Does what super() without arguments does in a Python method: builds super(owner, first
// argument). The owner is the class that defines the method, not the type of the instance; with
// the latter, a method inherited by a subclass would find itself again and recurse.
py::object Args::super() const {
    const Fn& f = checked(function_);
    if (f.owner == nullptr) raise(PyExc_RuntimeError, "super(): __class__ cell not found");
    // The first parameter has to be one bound by position, since it stands for self. A method that
    // takes only "*args" is refused, as values_[0] would be the whole tuple.
    if (f.data->params.empty() || (f.data->params[0].kind != Kind::positional &&
                                   f.data->params[0].kind != Kind::positional_only))
        raise(PyExc_RuntimeError, "super(): no arguments");
    return own(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), f.owner,
                                            values_[0], nullptr));
}

py::handle Args::module() const { return checked(function_).module; }

py::handle Args::function() const {
    return reinterpret_cast<PyObject*>(const_cast<NativeFunctionObject*>(&checked(function_)));
}

py::object make_function(py::handle module, const char* name, const std::string& qualname,
                         Impl impl, std::vector<Param> params, Binding binding, const char* doc) {
    auto data = describe(name, impl, std::move(params), binding);
    return py::reinterpret_steal<py::object>(
        reinterpret_cast<PyObject*>(create(module, std::move(data), name, qualname, doc)));
}

py::object make_closure(const Args& outer, const char* name, Impl impl, std::vector<Param> params,
                        std::vector<Captured> captured, const char* doc, Binding binding) {
    auto data = describe(name, impl, std::move(params), binding);
    py::tuple values(captured.size());
    for (size_t i = 0; i < captured.size(); ++i) {
        // Args::captured returns the first match, so a second value under the same name would be
        // hidden.
        for (const std::string& known : data->captured_names)
            if (known == captured[i].name)
                raise(PyExc_SystemError,
                      std::string("a value captured twice: ") + captured[i].name);
        data->captured_names.emplace_back(captured[i].name);
        if (!captured[i].value)
            raise(PyExc_SystemError, std::string("no value for ") + captured[i].name);
        // PyTuple_SET_ITEM takes over the reference, so the value is released into the tuple. If a
        // later value is refused, the partly filled tuple frees what it already holds.
        PyTuple_SET_ITEM(values.ptr(), static_cast<Py_ssize_t>(i),
                         captured[i].value.release().ptr());
    }
    // An inner function f made by outer gets "outer.<locals>.f", the path Python gives a nested
    // def. Deeper nesting extends it in the same way.
    const std::string qualname = str(outer.function().attr("__qualname__")) + ".<locals>." + name;
    Fn* f = create(outer.module(), std::move(data), name, qualname, doc);
    // Ownership of the tuple passes to the function, whose traverse, clear and dealloc handle it
    // from now on. Its items match captured_names, filled in the same loop.
    f->captured = values.release().ptr();
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

void set_defining_class(py::handle function, py::handle cls) {
    if (!is_native_function(function)) raise(PyExc_SystemError, "not a native function");
    auto* f = reinterpret_cast<Fn*>(function.ptr());
    // The new reference is taken before the old one is dropped, so setting the same class again
    // cannot free it in between. A null cls removes the owner, after which Args::super raises.
    Py_XINCREF(cls.ptr());
    Py_XSETREF(f->owner, cls.ptr());
}

bool is_native_function(py::handle object) { return Py_TYPE(object.ptr()) == function_type(); }

}  // namespace morvane
