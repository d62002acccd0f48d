// _parse_csv: a list file into a two-column table, one row per line.
//
// The file is opened with the module's `open` (default encoding, universal
// newlines). When that is the interpreter's own open, the lines are cut here,
// at "\n", "\r\n" and "\r" as the newline translation of readlines() cuts
// them: a UTF-8 file is read as bytes, chunk by chunk into one buffer, and
// while the bytes are ASCII its lines are cut from them without decoding;
// from the first other byte on, the rest is decoded in one piece. A file of
// another encoding is read as text in one piece. Any other `open` is read
// through its readlines().
//
// readlines() decodes the whole file before any line is looked at, so an
// undecodable file fails with UnicodeDecodeError even where a line before
// the bad byte breaks the rules: a line error met early is raised only once
// the rest of the file is known to decode.
#include <cstring>
#include <string>

#include "sample.hpp"

namespace sample {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

// The library functions the native paths stand for, as loading found them.
morvane::Original library_open, library_splitext;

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
void each_line(const T* d, Py_ssize_t begin, Py_ssize_t n, Add&& add) {
    const bool has_cr = sizeof(T) > 1 || std::memchr(d, '\r', static_cast<size_t>(n)) != nullptr;
    size_t count = 0;
    while (begin < n) {
        const Py_ssize_t end = line_end(d, begin, n, has_cr);
        add(begin, end);
        begin = end + 1;
        if (end + 1 < n && d[end] == '\r' && d[end + 1] == '\n') ++begin;
        if ((++count & 0xffff) == 0) morvane::ok(PyErr_CheckSignals());
    }
}

// The lines of `text` from `begin` on.
void each_line(PyObject* text, LineRules& rules, Py_ssize_t begin) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    auto add = [&](Py_ssize_t b, Py_ssize_t e) { rules.add(text, b, e); };
    morvane::with_chars(text, [&](auto d) { each_line(d, begin, n, add); });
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

// Raises what readlines() raises for a file that does not decode.
[[noreturn]] void raise_decode_error(py::handle module, py::handle data_list,
                                     py::error_already_set& error) {
    morvane::read_lines(module, data_list);
    throw error;  // readlines() found nothing wrong after all
}

// The lines of a strict UTF-8 text file, from the bytes of its buffer.
class Utf8Lines {
public:
    Utf8Lines(py::handle module, py::handle data_list, py::handle buffer, LineRules& rules)
        : module_(module), data_list_(data_list), buffer_(buffer), rules_(rules) {}

    void read() {
        py::object chunk = own(PyByteArray_FromStringAndSize(nullptr, chunk_size));
        py::object readinto = buffer_.attr("readinto");
        try {
            for (;;) {
                const Py_ssize_t n = morvane::as_ssize(readinto(chunk));
                if (n <= 0) break;
                const char* d = PyByteArray_AS_STRING(chunk.ptr());
                if (!is_ascii(d, n)) {
                    decode_rest(d, n);
                    return;
                }
                cut(reinterpret_cast<const Py_UCS1*>(d), n);
            }
            if (!carry_.empty())
                rules_.add_ascii(carry_.data(), 0, static_cast<Py_ssize_t>(carry_.size()));
        } catch (py::error_already_set& e) {
            if (decoded_ || !e.matches(PyExc_Exception)) throw;
            check_rest(e);
            throw;
        }
    }

private:
    static constexpr Py_ssize_t chunk_size = 1 << 20;

    // The lines of one ASCII chunk; a line that runs on past its end is
    // carried into the next one.
    void cut(const Py_UCS1* d, Py_ssize_t n) {
        Py_ssize_t begin = 0;
        if (after_cr_) {
            after_cr_ = false;
            if (d[0] == '\n') begin = 1;
        }
        const bool has_cr = std::memchr(d, '\r', static_cast<size_t>(n)) != nullptr;
        while (begin < n) {
            const Py_ssize_t end = line_end(d, begin, n, has_cr);
            const char* text = reinterpret_cast<const char*>(d);
            if (end == n) {
                carry_.append(text + begin, static_cast<size_t>(n - begin));
                return;
            }
            if (!carry_.empty()) {
                carry_.append(text + begin, static_cast<size_t>(end - begin));
                rules_.add_ascii(carry_.data(), 0, static_cast<Py_ssize_t>(carry_.size()));
                carry_.clear();
            } else {
                rules_.add_ascii(text, begin, end);
            }
            begin = end + 1;
            if (d[end] == '\r') {
                if (end + 1 == n)
                    after_cr_ = true;
                else if (d[end + 1] == '\n')
                    ++begin;
            }
            if ((++count_ & 0xffff) == 0) morvane::ok(PyErr_CheckSignals());
        }
    }

    // The carried line, this chunk and the rest of the file, decoded.
    void decode_rest(const char* d, Py_ssize_t n) {
        py::object rest = buffer_.attr("read")();
        std::string bytes = std::move(carry_);
        bytes.append(d, static_cast<size_t>(n));
        bytes.append(PyBytes_AS_STRING(rest.ptr()),
                     static_cast<size_t>(PyBytes_GET_SIZE(rest.ptr())));
        py::object text;
        try {
            text = own(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                            "strict"));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_UnicodeDecodeError)) throw;
            raise_decode_error(module_, data_list_, e);
        }
        decoded_ = true;
        Py_ssize_t skip = 0;
        if (after_cr_ && PyUnicode_GET_LENGTH(text.ptr()) > 0 &&
            PyUnicode_READ_CHAR(text.ptr(), 0) == '\n')
            skip = 1;
        each_line(text.ptr(), rules_, skip);
    }

    // A line broke the rules before the whole file was read: the decoding
    // error of a later byte comes first.
    void check_rest(py::error_already_set& error) {
        py::object rest = buffer_.attr("read")();
        const char* d = PyBytes_AS_STRING(rest.ptr());
        const Py_ssize_t n = PyBytes_GET_SIZE(rest.ptr());
        if (is_ascii(d, n)) return;
        PyObject* text = PyUnicode_DecodeUTF8(d, n, "strict");
        if (text != nullptr) {
            Py_DECREF(text);
            return;
        }
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) morvane::rethrow();
        PyErr_Clear();
        raise_decode_error(module_, data_list_, error);
    }

    py::handle module_, data_list_, buffer_;
    LineRules& rules_;
    std::string carry_;
    bool after_cr_ = false;  // the last chunk ended with "\r": a "\n" next belongs to it
    bool decoded_ = false;
    size_t count_ = 0;
};

py::object parse_csv(const Args& a) {
    py::handle module = a.module();
    py::handle data_list = a.arg("data_list");
    py::object names = py::reinterpret_borrow<py::object>(a.arg("names"));
    if (names.is_none()) names = py::list(py::make_tuple("FileName", "class"));
    MORVANE_ASSERT(morvane::ok(static_cast<int>(PyObject_Size(names.ptr()))) == 2);

    py::object columns = global(module, "defaultdict")(global(module, "list"));
    LineRules rules(module, a.arg("sep"), names, a.arg("img_suffix"), columns);
    py::object open = global(module, "open");
    if (!library_open.is(open)) {
        morvane::closing(open(data_list), [&](py::handle f) {
            for (py::handle line : f.attr("readlines")()) rules.add(line);
        });
    } else {
        py::object text;
        morvane::closing(open(data_list), [&](py::handle f) {
            if (reads_strict_utf8(f)) {
                Utf8Lines(module, data_list, f.attr("buffer"), rules).read();
                return;
            }
            try {
                text = f.attr("read")();
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_UnicodeDecodeError)) throw;
                raise_decode_error(module, data_list, e);
            }
        });
        if (text) each_line(text.ptr(), rules, 0);
    }
    return global(module, "pd").attr("DataFrame").attr("from_dict")(columns);
}

}  // namespace

const morvane::Original& posix_splitext() { return library_splitext; }

void def_parse_csv(morvane::Module& m) {
    if (!library_splitext) {
        library_open.remember(own(PyImport_ImportModule("io")).attr("open"));
        library_splitext.remember(own(PyImport_ImportModule("posixpath")).attr("splitext"));
    }
    m.def("_parse_csv", parse_csv,
          {"data_list", "sep", {"names", py::none()}, {"img_suffix", py::str("")}},
          "Read an image list file into a two-column table, one row per line.");
}

}  // namespace sample
