// VOC annotation reading: the kept objects of one annotation file as object
// rows, and boxes from two corners to corner and size.
#include <cmath>

#include "voc_to_json.hpp"

namespace voc_to_json {

namespace {

using morvane::Args;
using morvane::global;
using morvane::ok;
using morvane::own;

// Names used on every object, made once.
struct Names {
    PyObject* find = PyUnicode_InternFromString("find");
    PyObject* text = PyUnicode_InternFromString("text");
    PyObject* tag = PyUnicode_InternFromString("tag");
    PyObject* index = PyUnicode_InternFromString("index");
    PyObject* getroot = PyUnicode_InternFromString("getroot");
    PyObject* object = PyUnicode_InternFromString("object");
    PyObject* name = PyUnicode_InternFromString("name");
    PyObject* bndbox = PyUnicode_InternFromString("bndbox");
    PyObject* difficult = PyUnicode_InternFromString("difficult");
    PyObject* corners[4] = {PyUnicode_InternFromString("xmin"), PyUnicode_InternFromString("ymin"),
                            PyUnicode_InternFromString("xmax"), PyUnicode_InternFromString("ymax")};
};

const Names& names() {
    static const Names n;
    return n;
}

// element.find(tag).text, with the interpreter's AttributeError when the
// child is missing.
py::object find(PyObject* element, PyObject* tag) {
    PyObject* args[] = {element, tag};
    return own(PyObject_VectorcallMethod(names().find, args,
                                         2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

py::object child_text(PyObject* element, PyObject* tag) {
    return own(PyObject_GetAttr(find(element, tag).ptr(), names().text));
}

double to_double(py::handle text) {
    py::object value = own(PyNumber_Float(text.ptr()));
    return PyFloat_AS_DOUBLE(value.ptr());
}

bool is_object_tag(PyObject* element) {
    py::object tag = own(PyObject_GetAttr(element, names().tag));
    if (PyUnicode_CheckExact(tag.ptr()))
        return PyUnicode_Compare(tag.ptr(), names().object) == 0;
    return morvane::eq(tag, names().object);
}

py::object parse_single_xml(const Args& a) {
    py::object parse_fn = global(a.module(), "ET").attr("parse");
    py::list rows;
    LabelLookup labels;
    for (const ObjectRow& row : read_objects(a.module(), parse_fn, a[0], labels)) {
        py::list r;
        r.append(row.label);
        for (double v : {row.xmin, row.ymin, row.xmax, row.ymax}) r.append(py::float_(v));
        rows.append(r);
    }
    return std::move(rows);
}

py::object bbox_transform(const Args& a) {
    py::list values;
    for (py::handle v : a[0]) {
        if (PyFloat_Check(v.ptr()))
            values.append(v);
        else
            values.append(own(PyNumber_Float(v.ptr())));
    }
    auto item = [&](Py_ssize_t i) { return own(PySequence_GetItem(values.ptr(), i)); };
    values[py::int_(2)] = own(PyNumber_Subtract(item(2).ptr(), item(0).ptr()));
    values[py::int_(3)] = own(PyNumber_Subtract(item(3).ptr(), item(1).ptr()));
    return std::move(values);
}

}  // namespace

void LabelLookup::rebuild(py::handle labels) {
    labels_ = py::reinterpret_borrow<py::object>(labels);
    first_index_ = py::dict();
    mapped_ = PyList_CheckExact(labels.ptr());
    size_ = mapped_ ? PyList_GET_SIZE(labels.ptr()) : -1;
    for (Py_ssize_t i = 0; mapped_ && i < size_; ++i) {
        PyObject* label = PyList_GET_ITEM(labels.ptr(), i);
        // Only exact texts compare in a dict as they do in a list.
        if (!PyUnicode_CheckExact(label)) mapped_ = false;
        else ok(PyDict_SetDefault(first_index_.ptr(), label, py::int_(i).ptr()));
    }
}

py::object LabelLookup::find(py::handle module, py::handle name) {
    py::object labels = global(module, "label_dict");
    if (!labels.is(labels_) || (mapped_ && PyList_GET_SIZE(labels.ptr()) != size_)) rebuild(labels);
    if (mapped_ && (PyUnicode_CheckExact(name.ptr()) || name.is_none())) {
        PyObject* index = PyDict_GetItemWithError(first_index_.ptr(), name.ptr());
        if (index == nullptr && PyErr_Occurred()) morvane::rethrow();
        return py::reinterpret_borrow<py::object>(index);
    }
    if (!ok(PySequence_Contains(labels.ptr(), name.ptr()))) return py::object();
    labels = global(module, "label_dict");
    return own(PyObject_CallMethodObjArgs(labels.ptr(), names().index, name.ptr(), nullptr));
}

std::vector<ObjectRow> read_objects(py::handle module, py::handle parse_fn, py::handle path,
                                    LabelLookup& labels) {
    const Names& n = names();
    py::object tree = parse_fn(path);
    py::object root = own(PyObject_CallMethodObjArgs(tree.ptr(), n.getroot, nullptr));
    std::vector<ObjectRow> rows;
    py::object children = own(PyObject_GetIter(root.ptr()));
    while (PyObject* raw = PyIter_Next(children.ptr())) {
        py::object element = py::reinterpret_steal<py::object>(raw);
        if (!is_object_tag(raw)) continue;
        ObjectRow row;
        row.label = labels.find(module, child_text(raw, n.name));
        if (!row.label) continue;
        py::object bndbox = find(raw, n.bndbox);
        to_double(child_text(raw, n.difficult));  // must be a number; the value is unused
        double* corners[4] = {&row.xmin, &row.ymin, &row.xmax, &row.ymax};
        for (int i = 0; i < 4; ++i) *corners[i] = to_double(child_text(bndbox.ptr(), n.corners[i]));
        rows.push_back(std::move(row));
    }
    if (PyErr_Occurred()) morvane::rethrow();
    return rows;
}

py::object int_of_float(py::handle value) {
    py::object f = own(PyNumber_Float(value.ptr()));
    return own(PyNumber_Long(f.ptr()));
}

void def_voc_reader(morvane::Module& m) {
    m.def("_parse_single_xml", parse_single_xml, {"label_path"},
          "Reads the objects of one VOC annotation file whose names stand in the current "
          "label list, as rows [label index, xmin, ymin, xmax, ymax].");
    m.def("bbox_transform", bbox_transform, {"box"},
          "Turns a box x1, y1, x2, y2 (and any further values) into floats x1, y1, "
          "x2 - x1, y2 - y1 followed by the further values.");
}

}  // namespace voc_to_json
