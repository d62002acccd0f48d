// _parse_csv: a list file into a two-column table, one row per line.
//
// The file is opened with the module's `open` (default encoding, universal
// newlines). When that is the interpreter's own open, the file is read in one
// piece and cut into lines here, at "\n", "\r\n" and "\r" as the newline
// translation of readlines() cuts it; a UTF-8 file that is all ASCII is cut
// from its bytes, without decoding the text first. Any other `open` is read
// through its readlines().
#include <cstring>

#include "sample.hpp"

namespace sample {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

PyObject* the_posix_splitext = nullptr;  // set once at load, kept for the process

// A line ends at "\n", "\r\n" or "\r"; a last line may have no end.
template <class T>
Py_ssize_t line_end(const T* d, Py_ssize_t begin, Py_ssize_t n) {
    Py_ssize_t end = begin;
    while (end < n && d[end] != '\n' && d[end] != '\r') ++end;
    return end;
}

// Bytes and latin-1 text: memchr finds the line feed; a carriage return is
// looked for only in a text that holds one.
Py_ssize_t line_end(const Py_UCS1* d, Py_ssize_t begin, Py_ssize_t n, bool has_cr) {
    const void* lf = std::memchr(d + begin, '\n', static_cast<size_t>(n - begin));
    const Py_ssize_t end = lf ? static_cast<const Py_UCS1*>(lf) - d : n;
    if (!has_cr) return end;
    const void* cr = std::memchr(d + begin, '\r', static_cast<size_t>(end - begin));
    return cr ? static_cast<const Py_UCS1*>(cr) - d : end;
}

template <class T>
Py_ssize_t line_end(const T* d, Py_ssize_t begin, Py_ssize_t n, bool) {
    return line_end(d, begin, n);
}

template <class T, class Add>
void each_line(const T* d, Py_ssize_t n, Add&& add) {
    const bool has_cr = sizeof(T) > 1 || std::memchr(d, '\r', static_cast<size_t>(n)) != nullptr;
    Py_ssize_t begin = 0;
    size_t count = 0;
    while (begin < n) {
        const Py_ssize_t end = line_end(d, begin, n, has_cr);
        add(begin, end);
        begin = end + 1;
        if (end + 1 < n && d[end] == '\r' && d[end + 1] == '\n') ++begin;
        if ((++count & 0xffff) == 0) morvane::ok(PyErr_CheckSignals());
    }
}

void each_line(PyObject* text, LineRules& rules) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    auto add = [&](Py_ssize_t b, Py_ssize_t e) { rules.add(text, b, e); };
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: each_line(PyUnicode_1BYTE_DATA(text), n, add); break;
    case PyUnicode_2BYTE_KIND: each_line(PyUnicode_2BYTE_DATA(text), n, add); break;
    default: each_line(PyUnicode_4BYTE_DATA(text), n, add); break;
    }
}

bool is_ascii(const char* d, Py_ssize_t n) {
    Py_ssize_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, d + i, 8);
        if (word & 0x8080808080808080ULL) return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(d[i]) & 0x80) return false;
    return true;
}

// True when the text file object decodes strict UTF-8: its bytes can then be
// read as they are.
bool reads_strict_utf8(py::handle f) {
    py::object codecs = own(PyImport_ImportModule("codecs"));
    return morvane::eq(codecs.attr("lookup")(f.attr("encoding")).attr("name"), py::str("utf-8")) &&
           morvane::eq(f.attr("errors"), py::str("strict"));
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
        py::object text, raw;
        try {
            morvane::closing(open(data_list), [&](py::handle f) {
                if (reads_strict_utf8(f)) {
                    raw = f.attr("buffer").attr("read")();
                } else {
                    text = f.attr("read")();
                }
            });
            if (raw && !is_ascii(PyBytes_AS_STRING(raw.ptr()), PyBytes_GET_SIZE(raw.ptr())))
                text = own(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.ptr()),
                                                PyBytes_GET_SIZE(raw.ptr()), "strict"));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_UnicodeDecodeError)) throw;
            // Decoding the whole file at once places the bad byte elsewhere
            // than reading line by line does: let readlines() tell it.
            morvane::read_lines(module, data_list);
            throw;
        }
        if (text) {
            each_line(text.ptr(), rules);
        } else {
            const char* d = PyBytes_AS_STRING(raw.ptr());
            each_line(reinterpret_cast<const Py_UCS1*>(d), PyBytes_GET_SIZE(raw.ptr()),
                      [&](Py_ssize_t b, Py_ssize_t e) { rules.add_ascii(d, b, e); });
        }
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
