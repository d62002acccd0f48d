// The line rules of a list file: str.strip(), str.split(sep, 1), the
// os.path.splitext test for a missing extension and the suffix, worked out
// on the characters of the line in place, so that only the two cells become
// new str objects. tests/test_sample_parse.py holds these rules against the
// interpreter's own methods.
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

// posixpath.splitext(p)[1] == "" for the path d[b:e].
template <class T>
bool lacks_extension(const T* d, Py_ssize_t b, Py_ssize_t e) {
    Py_ssize_t slash = b - 1, dot = b - 1;
    for (Py_ssize_t i = e - 1; i >= b; --i) {
        if (d[i] == '/') {
            slash = i;
            break;
        }
        if (dot < b && d[i] == '.') dot = i;
    }
    if (dot <= slash) return true;
    // Dots that start the name do not begin an extension.
    for (Py_ssize_t i = slash + 1; i < dot; ++i)
        if (d[i] != '.') return false;
    return true;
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
    line.no_extension = want_extension && lacks_extension(d, line.begin, line.cut.path_end);
    return line;
}

Line read_line(PyObject* text, Py_ssize_t b, Py_ssize_t e, const std::vector<Py_UCS4>* sep,
               bool want_extension) {
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
        return read_line(PyUnicode_1BYTE_DATA(text), b, e, sep, want_extension);
    case PyUnicode_2BYTE_KIND:
        return read_line(PyUnicode_2BYTE_DATA(text), b, e, sep, want_extension);
    default:
        return read_line(PyUnicode_4BYTE_DATA(text), b, e, sep, want_extension);
    }
}

py::object substring(PyObject* text, Py_ssize_t b, Py_ssize_t e) {
    return own(PyUnicode_Substring(text, b, e));
}

// obj[i], as the subscript does it.
py::object item(py::handle obj, long i) {
    py::int_ index(i);
    return own(PyObject_GetItem(obj.ptr(), index.ptr()));
}

[[noreturn]] void no_second_field() {
    morvane::raise(PyExc_IndexError, "list index out of range");
}

}  // namespace

LineRules::LineRules(py::handle module, py::handle sep, py::handle names, py::handle img_suffix,
                     py::handle columns)
    : module_(module), sep_(sep), names_(names), img_suffix_(img_suffix), columns_(columns) {
    if (sep.is_none()) {
        cut_ = Cut::whitespace;
    } else if (PyUnicode_Check(sep.ptr()) && PyUnicode_GET_LENGTH(sep.ptr()) > 0) {
        cut_ = Cut::text;
        const Py_ssize_t n = PyUnicode_GET_LENGTH(sep.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) sep_chars_.push_back(PyUnicode_READ_CHAR(sep.ptr(), i));
    } else {
        cut_ = Cut::interpreter;  // an empty or non-str separator: str.split says what is wrong
    }
    py::object splitext =
        morvane::global(module, "os").attr("path").attr("splitext");
    if (!splitext.is(posix_splitext())) splitext_ = splitext;
    suffix_is_text_ = PyUnicode_CheckExact(img_suffix.ptr());
}

void LineRules::add(PyObject* text, Py_ssize_t begin, Py_ssize_t end) {
    if (cut_ == Cut::interpreter) {
        // str.split raises for this separator; strip first, as the rules go.
        py::object line = substring(text, begin, end);
        add_parts(line.attr("strip")().attr("split")(sep_, 1));
        return;
    }
    const bool native_suffix = suffix_is_text_ && !splitext_;
    const bool want_extension = native_suffix && PyUnicode_GET_LENGTH(img_suffix_.ptr()) > 0;
    const Line line = read_line(text, begin, end, cut_ == Cut::text ? &sep_chars_ : nullptr,
                                want_extension);
    if (cut_ == Cut::whitespace && line.begin == line.end) no_second_field();  // no parts at all
    py::object path = substring(text, line.begin, line.cut.path_end);
    if (!native_suffix) {
        path = with_suffix(std::move(path));
    } else if (line.no_extension) {
        path = own(PyUnicode_Concat(path.ptr(), img_suffix_.ptr()));
    }
    add_fields(std::move(path), text, line.cut.label_begin, line.end);
}

void LineRules::add(py::handle line) {
    if (PyUnicode_Check(line.ptr())) {
        add(line.ptr(), 0, PyUnicode_GET_LENGTH(line.ptr()));
        return;
    }
    add_parts(line.attr("strip")().attr("split")(sep_, 1));
}

void LineRules::add_fields(py::object path, PyObject* text, Py_ssize_t label_begin,
                           Py_ssize_t end) {
    append(column0_, 0, path);
    if (!column1_) column1_ = own(PyObject_GetItem(columns_.ptr(), item(names_, 1).ptr()));
    if (label_begin < 0) no_second_field();
    append(column1_, 1, substring(text, label_begin, end));
}

void LineRules::add_parts(py::handle parts) {
    py::object path = with_suffix(own(PySequence_GetItem(parts.ptr(), 0)));
    append(column0_, 0, path);
    if (!column1_) column1_ = own(PyObject_GetItem(columns_.ptr(), item(names_, 1).ptr()));
    append(column1_, 1, own(PySequence_GetItem(parts.ptr(), 1)));
}

// path + img_suffix when os.path.splitext(path) gives no extension.
py::object LineRules::with_suffix(py::object path) {
    bool no_extension;
    if (!splitext_ && PyUnicode_Check(path.ptr())) {
        PyObject* p = path.ptr();
        const Py_ssize_t n = PyUnicode_GET_LENGTH(p);
        switch (PyUnicode_KIND(p)) {
        case PyUnicode_1BYTE_KIND: no_extension = lacks_extension(PyUnicode_1BYTE_DATA(p), 0, n); break;
        case PyUnicode_2BYTE_KIND: no_extension = lacks_extension(PyUnicode_2BYTE_DATA(p), 0, n); break;
        default: no_extension = lacks_extension(PyUnicode_4BYTE_DATA(p), 0, n); break;
        }
    } else {
        py::handle splitext = splitext_ ? splitext_ : posix_splitext();
        no_extension = morvane::eq(item(splitext(path), 1), py::str(""));
    }
    if (!no_extension) return path;
    return own(PyNumber_Add(path.ptr(), img_suffix_.ptr()));
}

void LineRules::append(py::object& column, long which, py::handle value) {
    if (!column) column = own(PyObject_GetItem(columns_.ptr(), item(names_, which).ptr()));
    if (PyList_CheckExact(column.ptr())) {
        morvane::ok(PyList_Append(column.ptr(), value.ptr()));
    } else {
        column.attr("append")(value);
    }
}

}  // namespace sample
