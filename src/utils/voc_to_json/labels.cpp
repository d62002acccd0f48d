// The label list file (one class per line, entry 0 the background slot) and
// the two-field label list; also the small text-file helpers of the module.
#include "voc_to_json.hpp"

namespace voc_to_json {

namespace {

// The label text of one line of a label list file. The tests for ':' and
// ' ' look at the line as read, line end included.
py::object label_of_line(py::handle line) {
    py::str colon(":");
    py::str space(" ");
    if (morvane::ok(PySequence_Contains(line.ptr(), colon.ptr())))
        return line.attr("strip")().attr("split")(colon)[py::int_(1)];
    if (morvane::ok(PySequence_Contains(line.ptr(), space.ptr())))
        return line.attr("strip")().attr("split")()[py::int_(1)];
    return line.attr("strip")();
}

py::object get_class_info(const Args& a) {
    py::handle label_list = a.arg("label_list");
    py::object remap = py::reinterpret_borrow<py::object>(a.arg("label_remap_dict"));
    if (remap.is_none()) remap = py::dict();
    if (!morvane::truth(global(a.module(), "os").attr("path").attr("exists")(label_list)))
        return py::none();
    py::list labels;
    morvane::closing(global(a.module(), "open")(label_list), [&](py::handle file) {
        for (py::handle line : file) {
            py::object label = label_of_line(line);
            if (!morvane::ok(PySequence_Contains(remap.ptr(), label.ptr()))) labels.append(label);
        }
    });
    if (morvane::truth(a.arg("remove_first")))
        return own(PyList_GetSlice(labels.ptr(), 1, PY_SSIZE_T_MAX));
    return std::move(labels);
}

py::object get_label(const Args& a) {
    py::list lines = read_lines(a.module(), a.arg("class_name"));
    py::dict labels;
    py::str space(" ");
    for (py::handle line : lines) {
        py::object fields = without_line_feed(line).attr("split")(space);
        labels[fields[py::int_(1)]] = fields[py::int_(0)];
    }
    return std::move(labels);
}

}  // namespace

py::object without_line_feed(py::handle line) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(line.ptr());
    if (n > 0 && PyUnicode_READ_CHAR(line.ptr(), n - 1) == '\n')
        return own(PyUnicode_Substring(line.ptr(), 0, n - 1));
    return py::reinterpret_borrow<py::object>(line);
}

void def_labels(morvane::Module& m) {
    m.def("get_class_info", get_class_info,
          {"label_list", {"remove_first", py::bool_(true)}, {"label_remap_dict", py::none()}},
          "Reads a label list file into its label texts in file order; None when the "
          "file does not exist. remove_first leaves out entry 0, the background slot.");
    m.def("get_label", get_label, {"class_name", "/"},
          "Reads a two-field text list into a mapping from each line's second field "
          "to its first.");
}

}  // namespace voc_to_json
