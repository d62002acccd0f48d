// Raising Python exceptions from C++ and the boundary that turns every C++
// failure back into a Python exception before control returns to the
// interpreter.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace morvane {

namespace py = pybind11;

// A failure found by C++ code, raised to Python as `type(message)`:
// `throw Error(PyExc_ValueError, "...")`. The message is UTF-8 (bytes that
// are not come through as surrogate escapes). Clean-up code on the way out
// catches `...`, not only py::error_already_set.
class Error : public std::runtime_error {
public:
    Error(PyObject* type, const std::string& message) : std::runtime_error(message), type_(type) {}
    PyObject* type() const { return type_; }

private:
    PyObject* type_;
};

// Sets `error` as the current Python error.
void set_error(const Error& error) noexcept;

// Sets `type(message)` as the current Python error and unwinds with it.
[[noreturn]] void raise(PyObject* type, const std::string& message);
// Sets `type()` (no message) as the current Python error and unwinds.
[[noreturn]] void raise(PyObject* type);
// Raises `type(value)`, keeping `value` as the exception's single argument
// (KeyError(key) holds the key itself, not its text).
[[noreturn]] void raise_with(PyObject* type, py::handle value);
// AssertionError with a message, as `assert cond, message` raises it.
[[noreturn]] void assertion_failed(const std::string& message);
[[noreturn]] void assertion_failed(py::handle message);
// Unwinds with the Python error that is already set.
[[noreturn]] void rethrow();

// Checks a new reference returned by the C API; unwinds on NULL.
inline PyObject* ok(PyObject* result) {
    if (result == nullptr) rethrow();
    return result;
}
inline int ok(int status) {
    if (status < 0) rethrow();
    return status;
}
// Wraps a new reference from the C API into an owning object.
inline py::object own(PyObject* result) { return py::reinterpret_steal<py::object>(ok(result)); }

// Makes, while a module loads, what raising an error through pybind11 needs
// later (its internals, made on first use and used by every error's
// destructor), so that nothing has to be made while an error unwinds, where
// a call into Python can fail, near the recursion limit for one.
void prepare_errors();

// Native code that recurses over caller data holds one of these per level,
// as a Python call enters the interpreter's recursion guard: past the
// recursion limit the constructor raises RecursionError ("maximum recursion
// depth exceeded" followed by `where`).
class RecursionGuard {
public:
    explicit RecursionGuard(const char* where) {
        if (Py_EnterRecursiveCall(where) != 0) rethrow();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// True unless the interpreter runs optimised: read from sys.flags at each
// call, as the `assert` statement would behave in a module loaded then.
bool assertions_enabled();

// Runs `body` and converts anything it throws into the current Python error.
// Returns false when an error was set.
template <class F>
bool guard(F&& body) noexcept {
    try {
        body();
        return true;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (Error& e) {
        set_error(e);
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
    return false;
}

}  // namespace morvane

// `assert cond` / `assert cond, message`: the condition and the message are
// evaluated only when assertions are on, as in Python.
#define MORVANE_ASSERT(cond)                                                                    \
    do {                                                                                        \
        if (::morvane::assertions_enabled() && !(cond)) ::morvane::raise(PyExc_AssertionError); \
    } while (0)

#define MORVANE_ASSERT_MSG(cond, message)                                                     \
    do {                                                                                      \
        if (::morvane::assertions_enabled() && !(cond)) ::morvane::assertion_failed(message); \
    } while (0)
