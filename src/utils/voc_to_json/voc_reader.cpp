// VOC annotation reading: the kept objects of one annotation file as object
// rows, and boxes from two corners to corner and size.
#include <cmath>
#include <cstring>

#include "voc_to_json.hpp"

namespace voc_to_json {

namespace {

// element.find(tag).text, with the interpreter's AttributeError when the
// child is missing.
py::object find(PyObject* element, PyObject* tag) {
    PyObject* args[] = {element, tag};
    return own(
        PyObject_VectorcallMethod(names::find, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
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
        for (Py_ssize_t i = 0; i < n && plain; ++i) {
            const char c = chars[i];
            plain =
                (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
        }
        if (plain) {
            char* end = nullptr;
            const double value = PyOS_string_to_double(chars, &end, nullptr);
            if (!PyErr_Occurred() && end == chars + n) return value;
            PyErr_Clear();
        }
    }
    py::object value = morvane::to_float(t);
    return PyFloat_AS_DOUBLE(value.ptr());
}

// The tags the reader looks for, by kind.
enum Kind { k_object, k_name, k_bndbox, k_difficult, k_xmin, k_ymin, k_xmax, k_ymax, k_count };

PyObject* tag_of_kind(int kind) {
    PyObject* const tags[k_count] = {names::object,     names::name,       names::bndbox,
                                     names::difficult,  names::corners[0], names::corners[1],
                                     names::corners[2], names::corners[3]};
    return tags[kind];
}

// Reads the interpreter's own elements (the C element type that ElementTree
// parses into) through their attribute getters directly, and tells each
// distinct tag object of a file once which tag it is. Any other object goes
// through the ordinary attribute and find calls.
class Elements {
public:
    Elements() {
        py::object tree = own(PyImport_ImportModule("xml.etree.ElementTree"));
        py::object element = tree.attr("Element");
        type_ = element;
        tag_ = getter_of(element, "tag");
        text_ = getter_of(element, "text");
    }

    py::object tag(PyObject* element) { return read(element, tag_, names::tag); }
    py::object text(PyObject* element) { return read(element, text_, names::text); }

    // Which of the sought tags `tag` is, or -1. The tags told are held until
    // the next file: an element library may hand out a new tag object at
    // every access, and a freed one's address may come back for another text.
    int kind(PyObject* tag) {
        for (int i = 0; i < seen_count_; ++i)
            if (seen_[i] == tag) return seen_kind_[i];
        int found = -1;
        for (int k = 0; k < k_count && found < 0; ++k) {
            const bool same = PyUnicode_CheckExact(tag)
                                  ? PyUnicode_Compare(tag, tag_of_kind(k)) == 0
                                  : morvane::is_or_eq(tag, tag_of_kind(k));
            if (same) found = k;
        }
        if (seen_count_ < max_seen) {
            Py_INCREF(tag);
            seen_[seen_count_] = tag;
            seen_kind_[seen_count_++] = found;
        }
        return found;
    }

    // Called before each file, so that what is held is one file's tags.
    void forget() {
        for (; seen_count_ > 0; --seen_count_) Py_CLEAR(seen_[seen_count_ - 1]);
    }

    // The first child of each kind, None where there is none: what
    // element.find(tag) gives for each, in one pass over the children.
    template <size_t N>
    void first_children(PyObject* element, const int (&kinds)[N], py::object (&found)[N]) {
        for (size_t t = 0; t < N; ++t) found[t] = py::none();
        if (Py_TYPE(element) != reinterpret_cast<PyTypeObject*>(type_.ptr())) {
            for (size_t t = 0; t < N; ++t) found[t] = find(element, tag_of_kind(kinds[t]));
            return;
        }
        bool taken[N] = {};
        const Py_ssize_t count = PySequence_Size(element);
        if (count < 0) morvane::rethrow();
        for (Py_ssize_t i = 0; i < count; ++i) {
            py::object child = own(PySequence_GetItem(element, i));
            const int k = kind(tag(child.ptr()).ptr());
            for (size_t t = 0; t < N; ++t) {
                if (!taken[t] && kinds[t] == k) {
                    found[t] = child;
                    taken[t] = true;
                }
            }
        }
    }

private:
    static PyGetSetDef* getter_of(py::handle type, const char* name) {
        py::object descriptor = type.attr(name);
        if (Py_TYPE(descriptor.ptr()) != &PyGetSetDescr_Type) return nullptr;
        return reinterpret_cast<PyGetSetDescrObject*>(descriptor.ptr())->d_getset;
    }

    py::object read(PyObject* element, PyGetSetDef* getset, PyObject* name) const {
        if (getset != nullptr && getset->get != nullptr &&
            Py_TYPE(element) == reinterpret_cast<PyTypeObject*>(type_.ptr()))
            return own(getset->get(element, getset->closure));
        return own(PyObject_GetAttr(element, name));
    }

    py::object type_;
    PyGetSetDef* tag_ = nullptr;
    PyGetSetDef* text_ = nullptr;
    static constexpr int max_seen = 32;
    PyObject* seen_[max_seen] = {};
    int seen_kind_[max_seen] = {};
    int seen_count_ = 0;
};

template <size_t N>
void first_children(Elements& el, PyObject* element, const int (&kinds)[N],
                    py::object (&found)[N]) {
    el.first_children(element, kinds, found);
}

Elements& elements() {
    static Elements* e = new Elements();  // lives as long as the process
    return *e;
}

py::object parse_single_xml(const Args& a) {
    py::object parse_fn = global(a.module(), "ET").attr("parse");
    py::list rows;
    LabelLookup labels;
    for (const ObjectRow& row : read_objects(a.module(), parse_fn, a.arg("label_path"), labels)) {
        py::list r;
        r.append(row.label);
        for (double v : {row.xmin, row.ymin, row.xmax, row.ymax}) r.append(py::float_(v));
        rows.append(r);
    }
    return std::move(rows);
}

py::object bbox_transform(const Args& a) {
    py::list values;
    for (py::handle v : a.arg("box")) {
        if (PyFloat_Check(v.ptr()))
            values.append(v);
        else
            values.append(morvane::to_float(v));
    }
    auto item = [&](Py_ssize_t i) { return own(PySequence_GetItem(values.ptr(), i)); };
    values[py::int_(2)] = morvane::sub(item(2), item(0));
    values[py::int_(3)] = morvane::sub(item(3), item(1));
    return std::move(values);
}

}  // namespace

void LabelLookup::rebuild(py::handle labels) {
    labels_ = py::reinterpret_borrow<py::object>(labels);
    first_index_ = py::dict();
    mapped_ = PyList_CheckExact(labels.ptr());
    size_ = mapped_ ? PyList_GET_SIZE(labels.ptr()) : -1;
    // The entries as they were mapped, held so that their identities stay theirs.
    held_ = mapped_ ? own(PyList_GetSlice(labels.ptr(), 0, size_)) : py::object();
    for (Py_ssize_t i = 0; mapped_ && i < size_; ++i) {
        PyObject* label = PyList_GET_ITEM(labels.ptr(), i);
        // Only exact texts compare in a dict as they do in a list.
        if (!PyUnicode_CheckExact(label))
            mapped_ = false;
        else
            ok(PyDict_SetDefault(first_index_.ptr(), label, py::int_(i).ptr()));
    }
}

bool LabelLookup::unchanged(py::handle labels) const {
    if (PyList_GET_SIZE(labels.ptr()) != size_) return false;
    for (Py_ssize_t i = 0; i < size_; ++i)
        if (PyList_GET_ITEM(labels.ptr(), i) != PyList_GET_ITEM(held_.ptr(), i)) return false;
    return true;
}

py::object LabelLookup::find(py::handle module, py::handle name) {
    py::object labels = morvane::global(module, names::label_dict);
    if (!labels.is(labels_) || (mapped_ && !unchanged(labels))) rebuild(labels);
    if (mapped_ && (PyUnicode_CheckExact(name.ptr()) || name.is_none())) {
        PyObject* index = PyDict_GetItemWithError(first_index_.ptr(), name.ptr());
        if (index == nullptr && PyErr_Occurred()) morvane::rethrow();
        return py::reinterpret_borrow<py::object>(index);
    }
    if (!ok(PySequence_Contains(labels.ptr(), name.ptr()))) return py::object();
    labels = morvane::global(module, names::label_dict);
    return own(PyObject_CallMethodObjArgs(labels.ptr(), names::index.ptr(), name.ptr(), nullptr));
}

std::vector<ObjectRow> read_objects(py::handle module, py::handle parse_fn, py::handle path,
                                    LabelLookup& labels) {
    py::object tree = parse_fn(path);
    py::object root = own(PyObject_CallMethodObjArgs(tree.ptr(), names::getroot.ptr(), nullptr));
    std::vector<ObjectRow> rows;
    Elements& el = elements();
    el.forget();
    py::object children = own(PyObject_GetIter(root.ptr()));
    while (PyObject* raw = PyIter_Next(children.ptr())) {
        py::object element = py::reinterpret_steal<py::object>(raw);
        if (el.kind(el.tag(raw).ptr()) != k_object) continue;
        py::object part[3];
        first_children(el, raw, {k_name, k_bndbox, k_difficult}, part);
        ObjectRow row;
        row.label = labels.find(module, el.text(part[0].ptr()));
        if (!row.label) continue;
        to_double(el.text(part[2].ptr()));  // must be a number; the value is unused
        // A missing bndbox shows here, as None.find would fail.
        py::object corner[4];
        first_children(el, part[1].ptr(), {k_xmin, k_ymin, k_xmax, k_ymax}, corner);
        double* values[4] = {&row.xmin, &row.ymin, &row.xmax, &row.ymax};
        for (int i = 0; i < 4; ++i) *values[i] = to_double(el.text(corner[i].ptr()));
        rows.push_back(std::move(row));
    }
    if (PyErr_Occurred()) morvane::rethrow();
    return rows;
}

py::object int_of_float(py::handle value) {
    py::object f = morvane::to_float(value);
    return morvane::to_int(f);
}

void def_voc_reader(morvane::Module& m) {
    m.def("_parse_single_xml", parse_single_xml, {"label_path", "/"},
          "Reads the objects of one VOC annotation file whose names stand in the current "
          "label list, as rows [label index, xmin, ymin, xmax, ymax].");
    m.def("bbox_transform", bbox_transform, {"box", "/"},
          "Turns a box x1, y1, x2, y2 (and any further values) into floats x1, y1, "
          "x2 - x1, y2 - y1 followed by the further values.");
}

}  // namespace voc_to_json
