// Files and paths as a module function uses them: `with open(...)` blocks,
// reading a text file's lines, and posixpath.join of two components.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

namespace morvane {

namespace py = pybind11;

// Closes `file`, dropping an error of the close itself: used while another
// error is on its way out.
void close_quietly(py::handle file) noexcept;

// `with file: body(file)` for an open file object: the file is closed also
// when the body fails, and then the body's error is the one raised.
template <class F>
void closing(py::handle file, F&& body) {
    try {
        body(file);
    } catch (...) {
        close_quietly(file);
        throw;
    }
    file.attr("close")();
}

// open(path).readlines() through the module's `open`, the file closed after.
py::list read_lines(py::handle module, py::handle path);

// posixpath.join(a, b) for two exact texts, made natively; any other types go
// through the module's os.path.join.
py::object path_join(py::handle module, py::handle a, py::handle b);

}  // namespace morvane
