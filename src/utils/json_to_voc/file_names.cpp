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

// Whether `key` names an element as the file's readers take it: the
// element-tree parser reads "<key/>" as one element whose tag is `key`.
bool is_element_name(PyObject* key) {
    if (!PyUnicode_CheckExact(key) || PyUnicode_GET_LENGTH(key) == 0) return false;
    py::object tree = py::module_::import("xml.etree.ElementTree");
    py::object markup = own(PyUnicode_FromFormat("<%U/>", key));
    try {
        return morvane::eq(tree.attr("fromstring")(markup).attr("tag"), key);
    } catch (py::error_already_set& e) {
        if (!e.matches(tree.attr("ParseError"))) throw;
        return false;
    }
}

[[noreturn]] void refuse_file_name(py::handle image_id, py::handle file_name, const char* why) {
    morvane::raise_with(PyExc_ValueError,
                        py::str("image id {!r} gives the annotation file name {!r}, {}")
                            .format(image_id, file_name, why));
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
        refuse_file_name(image_id, file_name,
                         "which is not a plain file name in the output directory");
    }
    // The list names the file on a line of its own, its two paths split at
    // a space: any whitespace would break that line.
    const int kind = PyUnicode_KIND(name);
    const void* data = PyUnicode_DATA(name);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i)))
            refuse_file_name(image_id, file_name,
                             "which holds whitespace or a line break that would break its "
                             "line of the image-annotation list");
    }
    if (!PyUnicode_IS_ASCII(name)) {
        py::object encoding = py::module_::import("sys").attr("getfilesystemencoding")();
        PyObject* bytes =
            PyUnicode_AsEncodedString(name, PyUnicode_AsUTF8(encoding.ptr()), "strict");
        if (bytes == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) morvane::rethrow();
            PyErr_Clear();
            refuse_file_name(image_id, file_name,
                             "which the file system's encoding cannot represent (a lone "
                             "surrogate, or a character outside that encoding)");
        }
        Py_DECREF(bytes);
    }
}

void check_list_path(py::handle image_id, py::handle file_name) {
    PyObject* name = file_name.ptr();
    if (!PyUnicode_Check(name)) return;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    if (PyUnicode_FindChar(name, '\n', 0, n, 1) != -1 ||
        PyUnicode_FindChar(name, '\r', 0, n, 1) != -1) {
        morvane::raise_with(
            PyExc_ValueError,
            py::str("file name {!r} of image id {!r} holds a line break, which would split its "
                    "line of the image-annotation list")
                .format(file_name, image_id));
    }
}

void check_xml_value(py::handle image_id, const char* what, py::handle value) {
    // Nested lists and mappings of the caller's file, one level per call.
    const morvane::RecursionGuard level(" while checking a value for XML");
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
            // xmltodict writes each key as an element name, unescaped.
            if (!is_element_name(key)) {
                morvane::raise_with(
                    PyExc_ValueError,
                    py::str("{} {!r} of image id {!r} holds the mapping key {!r}, which is not "
                            "an XML element name")
                        .format(what, value, image_id, py::handle(key)));
            }
            check_xml_value(image_id, what, key);
            check_xml_value(image_id, what, item);
        }
    }
}

}  // namespace json_to_voc
