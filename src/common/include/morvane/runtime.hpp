// Small services of the interpreter that module functions need at call time:
// names made once, globals lookup, printing through sys.stdout, logging
// through the module logger, unpacking, dict and iteration helpers, and
// holding the cyclic collector off. Arithmetic and comparisons are in
// morvane/numbers.hpp.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "morvane/errors.hpp"
#include "morvane/numbers.hpp"

namespace morvane {

namespace py = pybind11;

// A text a module uses again and again (attribute names, dict keys, small
// constants): interned at its first use and kept for the life of the
// process. Declared once at namespace scope, e.g.
// `const morvane::Name bbox_offset{"BBOX_OFFSET"};` (no Python object is
// made before the interpreter needs it, none is freed after it is gone).
class Name {
public:
    constexpr explicit Name(const char* text) : text_(text) {}
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;

    PyObject* ptr() const;                         // borrowed
    operator PyObject*() const { return ptr(); }   // NOLINT: passed to the C API as it is
    operator py::handle() const { return ptr(); }  // NOLINT
    const char* text() const { return text_; }

private:
    const char* text_;
    mutable PyObject* object_ = nullptr;
};

// An object as the module's loading found or made it (a library function a
// native path stands for, a function or class the module defines), kept so
// that a call can ask "is this global still our own object?": a native path
// applies only while what the call finds is that very object, so a host or
// a test that rebinds the global gets the Python way. Declared at namespace
// scope, e.g. `morvane::Original library_splitext;`, and set while the
// module body runs. Like a Name, and like the module frame, it keeps its
// reference for the life of the process (each extension module links its
// own copy of the layer and has one module object per process): a kept
// object is never freed, so its address cannot come back for another.
class Original {
public:
    constexpr Original() = default;
    Original(const Original&) = delete;
    Original& operator=(const Original&) = delete;

    // Keeps `value`, in place of what was kept before (a module body that
    // failed and runs again at the next import makes its objects anew).
    void remember(py::handle value) {
        PyObject* old = object_;
        object_ = value.inc_ref().ptr();
        Py_XDECREF(old);
    }
    // True once something is kept.
    explicit operator bool() const { return object_ != nullptr; }
    // `value is original`.
    bool is(py::handle value) const { return object_ != nullptr && value.ptr() == object_; }
    // The kept object (borrowed), null before remember().
    py::handle get() const { return object_; }

private:
    PyObject* object_ = nullptr;
};

// Reads a global of `module` as a function body would: the module's own
// attribute, then builtins, else NameError "name '...' is not defined".
py::object global(py::handle module, const char* name);
py::object global(py::handle module, const Name& name);
// globals().get(name, fallback): the module's own attribute only.
py::object global_or(py::handle module, const Name& name, py::handle fallback);
// Rebinds a global, as a function body's `global` statement does.
void set_global(py::handle module, const Name& name, py::handle value);

// print(value): the text goes through sys.stdout as the builtin writes it.
void print(py::handle value);
void print(const std::string& line);

// Logs an already formatted message through the module's `logger` global at
// the level named by `level` ("info", "debug", "error", ...).
void log(py::handle module, const char* level, py::handle message);
void log(py::handle module, const char* level, const std::string& message);

// `a, b, ... = value` for `count` targets, with the interpreter's errors
// (TypeError for a non-iterable, ValueError for too few or too many values).
std::vector<py::object> unpack(py::handle value, size_t count);
// `first, second = value`, with the same errors.
std::pair<py::object, py::object> unpack2(py::handle value);
// `a, b, ... = value` for N targets, with the same errors.
template <size_t N>
std::array<py::object, N> unpack(py::handle value) {
    std::vector<py::object> items = unpack(value, N);
    std::array<py::object, N> out;
    for (size_t i = 0; i < N; ++i) out[i] = std::move(items[i]);
    return out;
}

// `mapping[key]`: a dict read directly (KeyError(key) when absent), any
// other mapping through its __getitem__.
py::object item(py::handle mapping, py::handle key);
// The value of `key` in the dict `dict` (borrowed), or null when absent;
// errors of hashing or comparing the key unwind.
PyObject* dict_find(py::handle dict, py::handle key);
// `dict[key]` for a dict: KeyError(key) when absent.
py::handle dict_at(py::handle dict, py::handle key);

// `for item in iterable: body(item)`.
template <class F>
void for_each(py::handle iterable, F&& body) {
    PyObject* it = PyObject_GetIter(iterable.ptr());
    if (it == nullptr) rethrow();
    py::object iterator = py::reinterpret_steal<py::object>(it);
    while (PyObject* item = PyIter_Next(it)) body(py::reinterpret_steal<py::object>(item));
    if (PyErr_Occurred()) rethrow();
}

// Holds the cyclic garbage collector off while it lives: for work that
// builds many acyclic records, each of which would make the collector
// rescan all those built before. The collector's previous state comes back
// however the work ends.
class CollectorPause {
public:
    CollectorPause();
    ~CollectorPause();
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    py::object gc_;
    bool was_enabled_ = false;
};

// str(value) as a UTF-8 std::string.
std::string str(py::handle value);

}  // namespace morvane
