// The line rules of a list file: str.strip(), str.split(sep, 1), the
// os.path.splitext test for a missing extension and the suffix, worked out
// on the characters of the line in place, so that only the two cells become
// new str objects. tests/test_sample_parse.py holds these rules against the
// interpreter's own methods.
#include <cstring>

#include "sample.hpp"

namespace sample {

namespace {

using morvane::own;

template <class T>
Py_ssize_t strip_begin(const T* d, Py_ssize_t b, Py_ssize_t e) {
    while (b < e && Py_UNICODE_ISSPACE(d[b])) ++b;
    return b;
}

template <class T>
Py_ssize_t strip_end(const T* d, Py_ssize_t b, Py_ssize_t e) {
    while (e > b && Py_UNICODE_ISSPACE(d[e - 1])) --e;
    return e;
}

// Where `sep` first starts in [b, e), or -1.
template <class T>
Py_ssize_t find_text(const T* d, Py_ssize_t b, Py_ssize_t e, const std::vector<Py_UCS4>& sep) {
    const auto n = static_cast<Py_ssize_t>(sep.size());
    const Py_UCS4 first = sep[0];
    if (sizeof(T) == 1 && n == 1) {
        if (first > 0xff) return -1;
        const void* at = std::memchr(d + b, static_cast<int>(first), static_cast<size_t>(e - b));
        return at ? static_cast<const T*>(at) - d : -1;
    }
    for (Py_ssize_t i = b; i + n <= e; ++i) {
        if (d[i] != first) continue;
        Py_ssize_t k = 1;
        while (k < n && d[i + k] == sep[k]) ++k;
        if (k == n) return i;
    }
    return -1;
}

template <class T>
Py_ssize_t find_space(const T* d, Py_ssize_t b, Py_ssize_t e) {
    for (Py_ssize_t i = b; i < e; ++i)
        if (Py_UNICODE_ISSPACE(d[i])) return i;
    return -1;
}

// The cut of one stripped line [b, e): where the path ends and where the
// label begins (-1: the line holds no separator).
struct Split {
    Py_ssize_t path_end, label_begin;
};

template <class T>
Split cut_line(const T* d, Py_ssize_t b, Py_ssize_t e, const std::vector<Py_UCS4>* sep) {
    if (sep != nullptr) {
        const Py_ssize_t at = find_text(d, b, e, *sep);
        if (at < 0) return {e, -1};
        return {at, at + static_cast<Py_ssize_t>(sep->size())};
    }
    // split(None, 1): the first run of white space separates; the line is
    // stripped, so a run found is followed by the label.
    const Py_ssize_t at = find_space(d, b, e);
    if (at < 0) return {e, -1};
    return {at, strip_begin(d, at, e)};
}

struct Line {
    Py_ssize_t begin, end;  // the stripped line
    Split cut;
    bool no_extension;
};

template <class T>
Line read_line(const T* d, Py_ssize_t b, Py_ssize_t e, const std::vector<Py_UCS4>* sep,
               bool want_extension) {
    Line line;
    line.begin = strip_begin(d, b, e);
    line.end = strip_end(d, line.begin, e);
    line.cut = cut_line(d, line.begin, line.end, sep);
    line.no_extension =
        want_extension && morvane::lacks_extension(d, line.begin, line.cut.path_end);
    return line;
}

py::object substring(PyObject* text, Py_ssize_t b, Py_ssize_t e) {
    return own(PyUnicode_Substring(text, b, e));
}

// Cells cut out of a str.
struct StrCells {
    PyObject* text;
    py::object cell(Py_ssize_t b, Py_ssize_t e) const { return substring(text, b, e); }
    py::object suffixed(Py_ssize_t b, Py_ssize_t e, py::handle suffix) const {
        return own(PyUnicode_Concat(cell(b, e).ptr(), suffix.ptr()));
    }
    py::object label(Py_ssize_t b, Py_ssize_t e) const { return cell(b, e); }
};

// Cells made straight from ASCII bytes: the str holds the same characters.
struct AsciiCells {
    const char* data;
    LabelCells* labels;
    py::object cell(Py_ssize_t b, Py_ssize_t e) const {
        py::object s = own(PyUnicode_New(e - b, 127));
        std::memcpy(PyUnicode_1BYTE_DATA(s.ptr()), data + b, static_cast<size_t>(e - b));
        return s;
    }
    py::object suffixed(Py_ssize_t b, Py_ssize_t e, py::handle suffix) const {
        if (!PyUnicode_IS_ASCII(suffix.ptr()))
            return own(PyUnicode_Concat(cell(b, e).ptr(), suffix.ptr()));
        const Py_ssize_t m = PyUnicode_GET_LENGTH(suffix.ptr());
        py::object s = own(PyUnicode_New(e - b + m, 127));
        Py_UCS1* out = PyUnicode_1BYTE_DATA(s.ptr());
        std::memcpy(out, data + b, static_cast<size_t>(e - b));
        std::memcpy(out + (e - b), PyUnicode_1BYTE_DATA(suffix.ptr()), static_cast<size_t>(m));
        return s;
    }
    // Labels repeat (a list has few classes): a label met again lately is
    // the same str. A slot of the direct-mapped table holds the last label
    // of its hash.
    py::object label(Py_ssize_t b, Py_ssize_t e) const {
        const size_t n = static_cast<size_t>(e - b);
        if (n > LabelCells::longest) return cell(b, e);
        uint32_t h = 2166136261u;  // FNV-1a
        for (size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<unsigned char>(data[b + i])) * 16777619u;
        LabelCells::Slot& slot = labels->slots[h % LabelCells::size];
        if (slot.value && slot.length == n && std::memcmp(slot.text, data + b, n) == 0)
            return slot.value;
        slot.value = cell(b, e);
        slot.length = n;
        std::memcpy(slot.text, data + b, n);
        return slot.value;
    }
};

// 3.9 may still hand over a str made by the old API, not yet in its
// compact form.
void ready(PyObject* text) {
#if PY_VERSION_HEX < 0x030A0000
    if (PyUnicode_READY(text) < 0) morvane::rethrow();
#else
    (void)text;
#endif
}

[[noreturn]] void no_second_field() { morvane::raise(PyExc_IndexError, "list index out of range"); }

}  // namespace

LineRules::LineRules(py::handle module, py::handle sep, py::handle names, py::handle img_suffix,
                     py::handle columns)
    : module_(module), sep_(sep), names_(names), img_suffix_(img_suffix), columns_(columns) {
    if (sep.is_none()) {
        cut_ = Cut::whitespace;
    } else if (PyUnicode_Check(sep.ptr()) &&
               (ready(sep.ptr()), PyUnicode_GET_LENGTH(sep.ptr()) > 0)) {
        cut_ = Cut::text;
        const Py_ssize_t n = PyUnicode_GET_LENGTH(sep.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) sep_chars_.push_back(PyUnicode_READ_CHAR(sep.ptr(), i));
    } else {
        cut_ = Cut::interpreter;  // an empty or non-str separator: str.split says what is wrong
    }
    py::object splitext = morvane::global(module, "os").attr("path").attr("splitext");
    if (!posix_splitext().is(splitext)) splitext_ = splitext;
    suffix_is_text_ = PyUnicode_CheckExact(img_suffix.ptr());
    if (suffix_is_text_) ready(img_suffix.ptr());
}

template <class T, class Cells>
void LineRules::add_chars(const T* d, Py_ssize_t begin, Py_ssize_t end, const Cells& cells) {
    if (cut_ == Cut::interpreter) {
        // str.split raises for this separator; strip first, as the rules go.
        add_parts(cells.cell(begin, end).attr("strip")().attr("split")(sep_, 1));
        return;
    }
    const bool native_suffix = suffix_is_text_ && !splitext_;
    const bool want_extension = native_suffix && PyUnicode_GET_LENGTH(img_suffix_.ptr()) > 0;
    const Line line =
        read_line(d, begin, end, cut_ == Cut::text ? &sep_chars_ : nullptr, want_extension);
    if (cut_ == Cut::whitespace && line.begin == line.end) no_second_field();  // no parts at all
    py::object path;
    if (!native_suffix) {
        path = with_suffix(cells.cell(line.begin, line.cut.path_end));
    } else if (line.no_extension) {
        path = cells.suffixed(line.begin, line.cut.path_end, img_suffix_);
    } else {
        path = cells.cell(line.begin, line.cut.path_end);
    }
    append(column0_, 0, std::move(path));
    if (line.cut.label_begin < 0) {
        if (!column1_) append(column1_, 1, py::object());  // the column is made all the same
        no_second_field();
    }
    append(column1_, 1, cells.label(line.cut.label_begin, line.end));
}

void LineRules::add(PyObject* text, Py_ssize_t begin, Py_ssize_t end) {
    ready(text);
    const StrCells cells{text};
    morvane::with_chars(text, [&](auto d) { add_chars(d, begin, end, cells); });
}

void LineRules::add_ascii(const char* data, Py_ssize_t begin, Py_ssize_t end) {
    add_chars(reinterpret_cast<const unsigned char*>(data), begin, end, AsciiCells{data, &labels_});
}

void LineRules::add(py::handle line) {
    if (PyUnicode_Check(line.ptr())) {
        add(line.ptr(), 0, PyUnicode_GET_LENGTH(line.ptr()));
        return;
    }
    add_parts(line.attr("strip")().attr("split")(sep_, 1));
}

void LineRules::add_parts(py::handle parts) {
    py::object path = with_suffix(own(PySequence_GetItem(parts.ptr(), 0)));
    append(column0_, 0, std::move(path));
    if (!column1_) append(column1_, 1, py::object());
    append(column1_, 1, own(PySequence_GetItem(parts.ptr(), 1)));
}

// path + img_suffix when os.path.splitext(path) gives no extension.
py::object LineRules::with_suffix(py::object path) {
    bool no_extension;
    if (!splitext_ && PyUnicode_Check(path.ptr())) {
        no_extension = morvane::lacks_extension(path.ptr());
    } else {
        py::handle splitext = splitext_ ? splitext_ : posix_splitext().get();
        no_extension = morvane::eq(morvane::item(splitext(path), py::int_(1)), py::str(""));
    }
    if (!no_extension) return path;
    return morvane::add(path, img_suffix_);
}

// columns[names[which]].append(value); a null value only fetches the column.
void LineRules::append(py::object& column, long which, py::object value) {
    if (!column)
        column =
            own(PyObject_GetItem(columns_.ptr(), morvane::item(names_, py::int_(which)).ptr()));
    if (!value) return;
    if (PyList_CheckExact(column.ptr())) {
        morvane::ok(PyList_Append(column.ptr(), value.ptr()));
    } else {
        column.attr("append")(value);
    }
}

}  // namespace sample
