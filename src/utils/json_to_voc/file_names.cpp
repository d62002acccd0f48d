// Annotation file names from image ids, and the checks that keep every
// file the conversion writes inside its directory, distinct and readable.
#include "json_to_voc.hpp"

namespace json_to_voc {

namespace {

using morvane::own;

// A Char of XML 1.0, less the carriage return: a parser hands that back as
// a line feed, so a text holding one would not read back as written.
bool reads_back(Py_UCS4 c) {
    if (c < 0x20) return c == 0x9 || c == 0xA;
    if (c <= 0xD7FF) return true;
    if (c < 0xE000) return false;  // surrogates
    if (c <= 0xFFFD) return true;
    return c >= 0x10000 && c <= 0x10FFFF;
}

bool text_reads_back(PyObject* text) {
    if (PyUnicode_READY(text) < 0) morvane::rethrow();
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!reads_back(PyUnicode_READ(kind, data, i))) return false;
    }
    return true;
}

const morvane::Name suffix{".xml"};

}  // namespace

py::object annotation_file_name(py::handle image_id) {
    py::object text = own(PyObject_Str(image_id.ptr()));
    py::object filled = text.attr("zfill")(12);
    return own(PyUnicode_Concat(filled.ptr(), suffix.ptr()));
}

void check_file_name(py::handle image_id, py::handle file_name) {
    // Ends in ".xml", so never "." or ".."; a separator or NUL is what could
    // lead it out of the output directory.
    PyObject* name = file_name.ptr();
    const Py_ssize_t n = PyUnicode_GetLength(name);
    if (n < 0) morvane::rethrow();
    if (morvane::ok(PyUnicode_FindChar(name, '/', 0, n, 1) + 1) > 0 ||
        morvane::ok(PyUnicode_FindChar(name, 0, 0, n, 1) + 1) > 0) {
        morvane::raise_with(
            PyExc_ValueError,
            py::str("image id {!r} gives the annotation file name {!r}, which is not a plain "
                    "file name in the output directory")
                .format(image_id, file_name));
    }
}

void check_xml_value(py::handle image_id, const char* what, py::handle value) {
    PyObject* v = value.ptr();
    if (PyUnicode_Check(v)) {
        if (!text_reads_back(v)) {
            morvane::raise_with(
                PyExc_ValueError,
                py::str("{} {!r} of image id {!r} holds a character that XML 1.0 text cannot "
                        "carry unchanged (a control character, a carriage return or a lone "
                        "surrogate)")
                    .format(what, value, image_id));
        }
    } else if (PyList_Check(v) || PyTuple_Check(v)) {
        // xmltodict writes each item as an element of its own
        py::object items = own(PySequence_Fast(v, "items"));
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.ptr()); ++i)
            check_xml_value(image_id, what, PySequence_Fast_GET_ITEM(items.ptr(), i));
    } else if (PyDict_Check(v)) {
        PyObject *key, *item;
        Py_ssize_t pos = 0;
        while (PyDict_Next(v, &pos, &key, &item)) {
            check_xml_value(image_id, what, key);
            check_xml_value(image_id, what, item);
        }
    }
}

}  // namespace json_to_voc
