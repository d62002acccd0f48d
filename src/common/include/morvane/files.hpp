// Files and paths as a module function uses them: `with open(...)` blocks,
// reading a text file's lines, writing a text file whole, and posixpath.join
// of two components.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <string>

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

// os.fspath(value), or a null object when `value` is no path (TypeError).
py::object fspath_or_null(py::handle value);

// open(path).readlines() through the module's `open`, the file closed after.
py::list read_lines(py::handle module, py::handle path);

// Writes the text file `target` as `with open(target, "w") as f: body(f)`
// would (the default encoding and newline handling), but whole or not at
// all: `body` writes into a new file beside the target (symbolic links
// followed), which then replaces the target, keeping its mode and owner; a
// new target gets the mode open() gives. A failure removes that file and
// leaves the target as it was. Where no such replacement can stand in for
// the file, it is written in place through the module's `open`, as before:
// the directory refuses the new file (not writable by this user), the
// target is not a regular file (a device, a pipe), has other hard links, or
// its owner cannot be given to the replacement. `open_options`, a mapping
// or null, goes to both opens as keywords (an encoding, a newline mode).
void write_whole(py::handle module, py::handle target, const std::function<void(py::handle)>& body,
                 py::handle open_options = py::handle());

// write_whole of the UTF-8 text `text` as open(target, "w", encoding="utf-8",
// newline="") writes it; natively (no interpreter call) for a str path in the
// common case: a new file, or a regular file of one link, no symbolic link.
void write_whole_utf8(py::handle module, py::handle target, const std::string& text);

// frame.to_csv(target, **options), whole or not at all: pandas writes into
// the file write_whole opens as pandas opens a path (UTF-8, no newline
// translation, "~" expanded), so the bytes are pandas' own. A target pandas
// would read otherwise (no path, a URL, a compression suffix) goes to to_csv
// unchanged. `options` must not name an encoding, compression or mode.
void to_csv_whole(py::handle module, py::handle frame, py::handle target, py::handle options);

// ValueError when a text cell of the table `rows` (a data frame of a parsed
// list, one row per line of `list_path`) holds a character at which
// str.splitlines ends a line: the list `written` made from the table would
// read back with that row cut in two. The error names the row's line.
void refuse_line_breaks(py::handle rows, py::handle list_path, const char* written);

// posixpath.join(a, b) for two exact texts, made natively; any other types go
// through the module's os.path.join.
py::object path_join(py::handle module, py::handle a, py::handle b);

}  // namespace morvane
