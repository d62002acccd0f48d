// VOC annotation reading: the kept objects of one annotation file as object
// rows, and boxes from two corners to corner and size.
#include <cmath>
#include <cstring>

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

// float(text). Plain number texts are read straight by the interpreter's
// own text-to-double routine; whatever else (whitespace, underscores, words,
// faults and their messages) is left to float() itself.
double to_double(py::handle text) {
    PyObject* t = text.ptr();
    if (PyUnicode_CheckExact(t) && PyUnicode_IS_ASCII(t) && PyUnicode_GET_LENGTH(t) > 0) {
        const char* chars = static_cast<const char*>(PyUnicode_DATA(t));
        const Py_ssize_t n = PyUnicode_GET_LENGTH(t);
        bool plain = true;
        for (Py_ssize_t i = 0; i < n && plain; ++i)
            plain = std::strchr("0123456789.+-eE", chars[i]) != nullptr && chars[i] != 0;
        if (plain) {
            char* end = nullptr;
            const double value = PyOS_string_to_double(chars, &end, nullptr);
            if (!PyErr_Occurred() && end == chars + n) return value;
            PyErr_Clear();
        }
    }
    py::object value = own(PyNumber_Float(t));
    return PyFloat_AS_DOUBLE(value.ptr());
}

// The interpreter's own element type, whose children can be read directly.
PyTypeObject* element_type() {
    static PyTypeObject* type = [] {
        py::object tree = own(PyImport_ImportModule("xml.etree.ElementTree"));
        py::object element = tree.attr("Element");
        return reinterpret_cast<PyTypeObject*>(element.release().ptr());
    }();
    return type;
}

bool same_tag(PyObject* tag, PyObject* wanted) {
    if (PyUnicode_CheckExact(tag)) return PyUnicode_Compare(tag, wanted) == 0;
    return ok(PyObject_RichCompareBool(tag, wanted, Py_EQ)) != 0;
}

// The first child with each of `tags`, None where there is none: what
// element.find(tag) gives for each, in one pass over the children.
template <size_t N>
void first_children(PyObject* element, PyObject* const (&tags)[N], py::object (&found)[N]) {
    for (size_t t = 0; t < N; ++t) found[t] = py::none();
    if (Py_TYPE(element) != element_type()) {
        for (size_t t = 0; t < N; ++t) found[t] = find(element, tags[t]);
        return;
    }
    bool taken[N] = {};
    const Py_ssize_t count = PySequence_Size(element);
    if (count < 0) morvane::rethrow();
    for (Py_ssize_t i = 0; i < count; ++i) {
        py::object child = own(PySequence_GetItem(element, i));
        py::object tag = own(PyObject_GetAttr(child.ptr(), names().tag));
        for (size_t t = 0; t < N; ++t) {
            if (!taken[t] && same_tag(tag.ptr(), tags[t])) {
                found[t] = child;
                taken[t] = true;
            }
        }
    }
}

py::object text_of(py::handle element) { return own(PyObject_GetAttr(element.ptr(), names().text)); }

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
        PyObject* const parts[] = {n.name, n.bndbox, n.difficult};
        py::object part[3];
        first_children(raw, parts, part);
        ObjectRow row;
        row.label = labels.find(module, text_of(part[0]));
        if (!row.label) continue;
        to_double(text_of(part[2]));  // must be a number; the value is unused
        // A missing bndbox shows here, as None.find would fail.
        py::object corner[4];
        first_children(part[1].ptr(), n.corners, corner);
        double* values[4] = {&row.xmin, &row.ymin, &row.xmax, &row.ymax};
        for (int i = 0; i < 4; ++i) *values[i] = to_double(text_of(corner[i]));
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
