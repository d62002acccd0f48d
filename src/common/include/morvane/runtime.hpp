// Small services of the interpreter that module functions need at call time:
// globals lookup, printing through sys.stdout and logging through the module
// logger.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "morvane/errors.hpp"

namespace morvane {

namespace py = pybind11;

// Reads a global of `module` as a function body would: the module's own
// attribute, then builtins, else NameError "name '...' is not defined".
py::object global(py::handle module, const char* name);

// print(value): the text goes through sys.stdout as the builtin writes it.
void print(py::handle value);
void print(const std::string& line);

// Logs an already formatted message through the module's `logger` global at
// the level named by `level` ("info", "debug", "error", ...).
void log(py::handle module, const char* level, py::handle message);
void log(py::handle module, const char* level, const std::string& message);

// Python's truth value and the comparisons `a == b`, `a != b`, `a < b`,
// `a <= b`, `a > b`, `a >= b` (rich comparison, then truth, no identity
// shortcut).
bool truth(py::handle value);
bool eq(py::handle a, py::handle b);
bool ne(py::handle a, py::handle b);
bool lt(py::handle a, py::handle b);
bool le(py::handle a, py::handle b);
bool gt(py::handle a, py::handle b);
bool ge(py::handle a, py::handle b);

// `a, b, ... = value` for `count` targets, with the interpreter's errors
// (TypeError for a non-iterable, ValueError for too few or too many values).
std::vector<py::object> unpack(py::handle value, size_t count);
// `first, second = value`, with the same errors.
std::pair<py::object, py::object> unpack2(py::handle value);

// str(value) as a UTF-8 std::string.
std::string str(py::handle value);

}  // namespace morvane
