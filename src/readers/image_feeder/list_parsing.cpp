// PicReader._parse_list: the image-label list into PicRecords.
//
// Every line is split with re.split(delimiter, line), gets ".jpg" when
// os.path.splitext finds no extension, and keeps its label whole (multi-label)
// or up to its first ",". Lists run to millions of lines, so the common case
// is done natively: a delimiter without any character that a regular
// expression treats specially splits exactly like str.split, and
// posixpath.splitext is a pair of reverse searches. That path is taken only
// while the module's `re.split` and `os.path.splitext` are still the
// library's own functions, and only for lines that split into exactly two
// fields; every other line goes through the library calls.
#include <optional>

#include "image_feeder.hpp"

namespace image_feeder {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

// The library functions the native path stands for, as loading found them.
morvane::Original library_re_split, library_splitext;
const morvane::Name jpg_suffix{".jpg"};

bool is_literal_pattern(py::handle delimiter) {
    if (!PyUnicode_CheckExact(delimiter.ptr())) return false;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(delimiter.ptr());
    if (n == 0) return false;
    const int kind = PyUnicode_KIND(delimiter.ptr());
    const void* data = PyUnicode_DATA(delimiter.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        switch (c) {
            case '.':
            case '^':
            case '$':
            case '*':
            case '+':
            case '?':
            case '{':
            case '}':
            case '[':
            case ']':
            case '\\':
            case '|':
            case '(':
            case ')':
                return false;
            default:
                break;
        }
    }
    return true;
}

Py_ssize_t find(PyObject* text, PyObject* needle, Py_ssize_t start, Py_ssize_t end) {
    const Py_ssize_t at = PyUnicode_Find(text, needle, start, end, 1);
    if (at == -2) morvane::rethrow();
    return at;
}

Py_ssize_t find_char(PyObject* text, Py_UCS4 c, Py_ssize_t start, Py_ssize_t end, int direction) {
    const Py_ssize_t at = PyUnicode_FindChar(text, c, start, end, direction);
    if (at == -2) morvane::rethrow();
    return at;
}

py::object substring(PyObject* text, Py_ssize_t start, Py_ssize_t end) {
    return own(PyUnicode_Substring(text, start, end));
}

// The two fields of `line` split at the literal `delimiter`, or false when
// it does not split into exactly two.
bool split_two(PyObject* line, PyObject* delimiter, py::object& first, py::object& second) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(line);
    const Py_ssize_t width = PyUnicode_GET_LENGTH(delimiter);
    const Py_ssize_t at = find(line, delimiter, 0, n);
    if (at < 0) return false;
    if (find(line, delimiter, at + width, n) >= 0) return false;
    first = substring(line, 0, at);
    second = substring(line, at + width, n);
    return true;
}

// One line the way the library calls do it.
py::list parse_line(py::handle module, py::handle delimiter, py::handle line, bool multi) {
    py::object fields = global(module, "re").attr("split")(delimiter, line);
    MORVANE_ASSERT_MSG(py::len(fields) == 2, "length of record is not 2!");
    py::object path = fields[py::int_(0)];
    py::object extension = global(module, "os").attr("path").attr("splitext")(path)[py::int_(1)];
    if (morvane::eq(extension, py::str(""))) path = morvane::add(path, jpg_suffix);
    py::object label = fields[py::int_(1)];
    if (!multi) label = label.attr("split")(",")[py::int_(0)];
    py::list row(2);
    row[0] = path;
    row[1] = label;
    return row;
}

py::object parse_list(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::dict kwargs = keywords(a);

    py::object delimiter = kwargs.attr("get")("delimiter", " ");
    py::list pic_list;
    py::setattr(self, "pic_list", pic_list);

    py::object list_file = self.attr("list_file");
    py::object text;
    morvane::closing(global(module, "open")(list_file),
                     [&](py::handle f) { text = f.attr("read")(); });
    py::object lines = text.attr("splitlines")();
    morvane::print(py::str("PicReader:: found {} picture in `{}'")
                       .format(py::len(lines), self.attr("list_file")));

    const bool multi = morvane::eq(self.attr("train_type"), py::str("multi_labels"));
    const RecordMaker make(module);
    py::object re_split = global(module, "re").attr("split");
    py::object splitext = global(module, "os").attr("path").attr("splitext");
    const bool native = is_literal_pattern(delimiter) && library_re_split.is(re_split) &&
                        library_splitext.is(splitext);

    // Native lines run no Python code while they make their records, so the
    // collector is held off over them (it would rescan every record made
    // before, each few hundred records); it runs again around a line that
    // goes through the library calls.
    const bool quiet = native && make.direct();
    std::optional<morvane::CollectorPause> pause;
    if (quiet) pause.emplace();
    for (py::handle line : lines) {
        py::object path, label;
        if (native && PyUnicode_CheckExact(line.ptr()) &&
            split_two(line.ptr(), delimiter.ptr(), path, label)) {
            if (morvane::lacks_extension(path.ptr()))
                path = own(PyUnicode_Concat(path.ptr(), jpg_suffix));
            if (!multi) {
                const Py_ssize_t comma =
                    find_char(label.ptr(), ',', 0, PyUnicode_GET_LENGTH(label.ptr()), 1);
                if (comma >= 0) label = substring(label.ptr(), 0, comma);
            }
            PyObject* row = morvane::ok(PyList_New(2));
            PyList_SET_ITEM(row, 0, path.release().ptr());
            PyList_SET_ITEM(row, 1, label.release().ptr());
            morvane::ok(
                PyList_Append(pic_list.ptr(), make(py::reinterpret_steal<py::object>(row)).ptr()));
        } else {
            pause.reset();
            pic_list.append(make(parse_line(module, delimiter, line, multi)));
            if (quiet) pause.emplace();
        }
    }
    return py::none();
}

}  // namespace

std::vector<morvane::Member> list_parsing_methods() {
    if (!library_re_split) {
        library_re_split.remember(py::module_::import("re").attr("split"));
        library_splitext.remember(py::module_::import("posixpath").attr("splitext"));
    }
    return {
        morvane::method("_parse_list", parse_list, {"self", "**kwargs"},
                        "Read list_file into pic_list, one PicRecord per line."),
    };
}

}  // namespace image_feeder
