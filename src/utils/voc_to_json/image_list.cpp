// The image-annotation list ("image path" space "annotation path" per line)
// and the image and annotation records built from it and its VOC files.
#include <cmath>

#include "voc_to_json.hpp"

namespace voc_to_json {

namespace {

void put(PyObject* dict, PyObject* key, py::handle value) {
    ok(PyDict_SetItem(dict, key, value.ptr()));
}

py::object substring(py::handle text, Py_ssize_t start, Py_ssize_t end) {
    return own(PyUnicode_Substring(text.ptr(), start, end));
}

// The two fields of a list line, cut at every single space; exactly two must
// come out, as unpacking into two names demands.
std::pair<py::object, py::object> split_line(py::handle line) {
    py::object text = without_line_feed(line);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    const Py_ssize_t first = PyUnicode_FindChar(text.ptr(), ' ', 0, n, 1);
    if (first == -1)
        morvane::raise(PyExc_ValueError, "not enough values to unpack (expected 2, got 1)");
    if (PyUnicode_FindChar(text.ptr(), ' ', first + 1, n, 1) != -1)
        morvane::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    return {substring(text, 0, first), substring(text, first + 1, n)};
}

Py_ssize_t last_slash(py::handle path) {
    return PyUnicode_FindChar(path.ptr(), '/', 0, PyUnicode_GET_LENGTH(path.ptr()), -1);
}

// The image id a base name reads as: its text before the first "." through
// float() and truncation; nullptr when it is no finite number.
py::object id_of_base_name(py::handle base) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(base.ptr());
    Py_ssize_t dot = PyUnicode_FindChar(base.ptr(), '.', 0, n, 1);
    if (dot == -1) dot = n;
    // Plain short digit runs are exact in a double: read them directly.
    if (dot > 0 && dot <= 15) {
        long long value = 0;
        bool digits = true;
        for (Py_ssize_t i = 0; i < dot && digits; ++i) {
            const Py_UCS4 c = PyUnicode_READ_CHAR(base.ptr(), i);
            digits = c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        if (digits) return py::int_(value);
    }
    py::object stem = substring(base, 0, dot);
    PyObject* number = PyFloat_FromString(stem.ptr());
    if (number == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) morvane::rethrow();
        PyErr_Clear();
        return py::object();
    }
    const double d = PyFloat_AS_DOUBLE(number);
    Py_DECREF(number);
    if (!std::isfinite(d)) return py::object();
    return own(PyLong_FromDouble(d));
}

// The label index as an int, as int(float(index)) gives it.
py::object category_of(py::handle label) {
    if (PyLong_CheckExact(label.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(label.ptr(), &overflow);
        if (!overflow && v > -(1LL << 53) && v < (1LL << 53))
            return py::reinterpret_borrow<py::object>(label);
        if (v == -1 && PyErr_Occurred()) morvane::rethrow();
    }
    return int_of_float(label);
}

// Width and height from the header; the image is closed at once so that a
// long list never piles up open files.
std::pair<py::object, py::object> size_and_close(py::handle image) {
    py::object size = own(PyObject_GetAttr(image.ptr(), names::size));
    py::object width, height;
    if (PyTuple_CheckExact(size.ptr()) && PyTuple_GET_SIZE(size.ptr()) == 2) {
        width = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(size.ptr(), 0));
        height = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(size.ptr(), 1));
    } else {
        width = size[py::int_(0)];
        height = size[py::int_(1)];
    }
    own(PyObject_CallMethodObjArgs(image.ptr(), names::close.ptr(), nullptr));
    return {width, height};
}

// Which image ids and base names are taken, so that no two files share an
// image record and no annotation points at a record of another file.
struct Identity {
    py::dict id_of_path;    // listed image path -> its image id
    py::dict path_of_base;  // base name -> the listed path that has it
    py::dict path_of_id;    // image id -> the listed path that has it

    // The id of an already listed path, or a null object.
    py::object known(py::handle path) const {
        PyObject* id = PyDict_GetItemWithError(id_of_path.ptr(), path.ptr());
        if (id == nullptr && PyErr_Occurred()) morvane::rethrow();
        return py::reinterpret_borrow<py::object>(id);
    }

    void claim(py::handle path, py::handle base, py::handle id) {
        PyObject* other = PyDict_GetItemWithError(path_of_base.ptr(), base.ptr());
        if (other == nullptr && PyErr_Occurred()) morvane::rethrow();
        if (other != nullptr) {
            PyErr_Format(PyExc_ValueError,
                         "images %R and %R have the same base name %R, so their boxes would "
                         "merge onto one image record",
                         other, path.ptr(), base.ptr());
            morvane::rethrow();
        }
        other = PyDict_GetItemWithError(path_of_id.ptr(), id.ptr());
        if (other == nullptr && PyErr_Occurred()) morvane::rethrow();
        if (other != nullptr) {
            PyErr_Format(PyExc_ValueError, "images %R and %R both get the image id %S", other,
                         path.ptr(), id.ptr());
            morvane::rethrow();
        }
        ok(PyDict_SetItem(id_of_path.ptr(), path.ptr(), id.ptr()));
        ok(PyDict_SetItem(path_of_base.ptr(), base.ptr(), path.ptr()));
        ok(PyDict_SetItem(path_of_id.ptr(), id.ptr(), path.ptr()));
    }
};

morvane::Original own_parse_xml;  // the function loading made

py::object parse_xml(const Args& a) {
    ImageRecords records =
        read_image_records(a.module(), a.arg("input_txt"), a.arg("image_prefix"), nullptr);
    py::dict meta;
    meta["images"] = records.images;
    meta["annotations"] = records.annotations;
    meta["old_prefix"] = records.old_prefix;
    meta["count"] = py::int_(records.count);
    return std::move(meta);
}

}  // namespace

ImageRecords read_image_records(py::handle module, py::handle input_txt, py::handle prefix,
                                std::vector<AnnotationRow>* rows) {
    CollectorPause pause;
    py::list lines = read_lines(module, input_txt);
    py::object image_open = global(module, "Image").attr("open");
    py::object xml_parse = global(module, "ET").attr("parse");
    ImageRecords out;
    Identity identity;
    LabelLookup labels;
    AnnotationDicts dicts;
    py::object one = py::int_(1);

    for (py::handle line : lines) {
        auto [image_path, anno_path] = split_line(line);
        const Py_ssize_t slash = last_slash(image_path);
        py::object base =
            slash == -1 ? image_path
                        : substring(image_path, slash + 1, PyUnicode_GET_LENGTH(image_path.ptr()));
        if (out.old_prefix.is_none() || PyObject_Length(out.old_prefix.ptr()) == 0)
            out.old_prefix = slash == -1 ? py::str("") : substring(image_path, 0, slash);

        py::object image;
        try {
            image = image_open(path_join(module, prefix, image_path));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            py::object shown = path_join(module, prefix, image_path);
            morvane::log(module, "info",
                         own(PyUnicode_FromFormat("open image:%S fail, skip...", shown.ptr())));
            continue;
        }
        py::object image_id = identity.known(image_path);
        const bool repeated = static_cast<bool>(image_id);
        if (!repeated) {
            image_id = id_of_base_name(base);
            if (!image_id) image_id = py::int_(out.count);
        }
        ++out.count;
        auto [width, height] = size_and_close(image);
        image = py::object();
        if (!repeated) {
            identity.claim(image_path, base, image_id);
            py::dict record;
            put(record.ptr(), names::file_name, image_path);
            put(record.ptr(), names::id, image_id);
            put(record.ptr(), names::width, width);
            put(record.ptr(), names::height, height);
            out.images.append(record);
        }

        for (const ObjectRow& object :
             read_objects(module, xml_parse, path_join(module, prefix, anno_path), labels)) {
            AnnotationRow row{
                image_id,
                {object.xmin, object.ymin, object.xmax - object.xmin, object.ymax - object.ymin},
                category_of(object.label),
                py::object()};
            row.id = morvane::global(module, names::anno_id);
            morvane::set_global(module, names::anno_id, morvane::add(row.id, one));
            if (rows != nullptr)
                rows->push_back(std::move(row));
            else
                out.annotations.append(dicts.make(row));
        }
    }
    return out;
}

py::object AnnotationDicts::make(const AnnotationRow& row) const {
    py::list bbox(4);
    for (int i = 0; i < 4; ++i) PyList_SET_ITEM(bbox.ptr(), i, ok(PyFloat_FromDouble(row.bbox[i])));
    py::dict record;
    put(record.ptr(), names::image_id, row.image_id);
    put(record.ptr(), names::bbox, bbox);
    put(record.ptr(), names::category_id, row.category_id);
    put(record.ptr(), names::id, row.id);
    put(record.ptr(), names::area, area_);
    put(record.ptr(), names::iscrowd, py::int_(0));
    put(record.ptr(), names::segmentation, py::none());
    return std::move(record);
}

bool is_own_parse_xml(py::handle f) { return own_parse_xml.is(f); }

void def_image_list(morvane::Module& m) {
    py::object f = m.def("parse_xml", parse_xml, {"input_txt", "image_prefix"},
                         "Reads an image-annotation list, the sizes of its images and their VOC "
                         "annotation files into image and annotation records: a mapping of images, "
                         "annotations, old_prefix and count.");
    own_parse_xml.remember(f);
}

}  // namespace voc_to_json
