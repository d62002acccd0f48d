// _parse_csv: a list file into a two-column table, one row per line.
//
// The file is opened with the module's `open` (default encoding, universal
// newlines). When that is the interpreter's own open, the text is read in
// one piece and cut into lines here: after newline translation a line ends
// at each "\n", as readlines() cuts it. Any other `open` is read through its
// readlines().
#include "sample.hpp"

namespace sample {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

PyObject* the_posix_splitext = nullptr;  // set once at load, kept for the process

// Each "\n"-ended piece of `text`, and a last piece without one.
template <class T>
void each_line(const T* d, Py_ssize_t n, PyObject* text, LineRules& rules) {
    Py_ssize_t begin = 0;
    size_t count = 0;
    while (begin < n) {
        Py_ssize_t end = begin;
        while (end < n && d[end] != '\n') ++end;
        rules.add(text, begin, end);
        begin = end + 1;
        if ((++count & 0xffff) == 0) morvane::ok(PyErr_CheckSignals());
    }
}

void each_line(PyObject* text, LineRules& rules) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: each_line(PyUnicode_1BYTE_DATA(text), n, text, rules); break;
    case PyUnicode_2BYTE_KIND: each_line(PyUnicode_2BYTE_DATA(text), n, text, rules); break;
    default: each_line(PyUnicode_4BYTE_DATA(text), n, text, rules); break;
    }
}

bool is_builtin_open(py::handle open) {
    py::object io = own(PyImport_ImportModule("io"));
    return open.is(io.attr("open"));
}

py::object parse_csv(const Args& a) {
    py::handle module = a.module();
    py::handle data_list = a.arg("data_list");
    py::object names = py::reinterpret_borrow<py::object>(a.arg("names"));
    if (names.is_none()) names = py::list(py::make_tuple("FileName", "class"));
    MORVANE_ASSERT(morvane::ok(static_cast<int>(PyObject_Size(names.ptr()))) == 2);

    py::object columns = global(module, "defaultdict")(global(module, "list"));
    LineRules rules(module, a.arg("sep"), names, a.arg("img_suffix"), columns);
    py::object open = global(module, "open");
    if (!is_builtin_open(open)) {
        morvane::closing(open(data_list), [&](py::handle f) {
            for (py::handle line : f.attr("readlines")()) rules.add(line);
        });
    } else {
        py::object text;
        try {
            morvane::closing(open(data_list), [&](py::handle f) { text = f.attr("read")(); });
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_UnicodeDecodeError)) throw;
            // Decoding the whole file at once places the bad byte elsewhere
            // than reading line by line does: let readlines() tell it.
            morvane::read_lines(module, data_list);
            throw;
        }
        each_line(text.ptr(), rules);  // a text-mode read gives a str
    }
    return global(module, "pd").attr("DataFrame").attr("from_dict")(columns);
}

}  // namespace

py::handle posix_splitext() { return the_posix_splitext; }

void def_parse_csv(morvane::Module& m) {
    if (the_posix_splitext == nullptr)
        the_posix_splitext =
            py::object(own(PyImport_ImportModule("posixpath")).attr("splitext")).release().ptr();
    m.def("_parse_csv", parse_csv,
          {"data_list", "sep", {"names", py::none()}, {"img_suffix", py::str("")}},
          "Read an image list file into a two-column table, one row per line.");
}

}  // namespace sample
