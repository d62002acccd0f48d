// The text of a VOC annotation file, byte for byte what
// xmltodict.unparse(document, file, full_document=False, pretty=True) writes
// through a UTF-8 text file (tests/test_json_to_voc.py compares the two).
// Only texts, ints, floats and None are written here: any other value, or a
// value whose text the interpreter refuses, sends the document to unparse.
#include "json_to_voc.hpp"

#include <initializer_list>
#include <utility>

namespace json_to_voc {

namespace {

// xml.sax.saxutils.escape: the ampersand, less-than and greater-than signs.
// Bytes of multi-byte UTF-8 sequences are never ASCII, so bytewise is exact.
void append_escaped(std::string& out, const char* data, Py_ssize_t size) {
    for (Py_ssize_t i = 0; i < size; ++i) {
        const char c = data[i];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
}

// The element text of `value` as xmltodict forms it: str(value) for numbers,
// the text itself, nothing for None. False for any other type.
bool append_value(std::string& out, PyObject* value) {
    if (value == Py_None) return true;
    PyObject* text = nullptr;
    if (PyUnicode_CheckExact(value)) {
        Py_INCREF(value);
        text = value;
    } else if (PyLong_CheckExact(value) || PyFloat_CheckExact(value)) {
        text = PyObject_Str(value);
    } else {
        return false;
    }
    if (text == nullptr) {
        PyErr_Clear();  // unparse meets the same refusal and raises it
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) {
        PyErr_Clear();  // lone surrogates: the text file's own error, via unparse
        Py_DECREF(text);
        return false;
    }
    append_escaped(out, data, size);
    Py_DECREF(text);
    return true;
}

// Elements of one depth whose values are single values, one line each:
// indent, start tag, text, end tag.
bool append_leaves(std::string& out, const char* indent,
                   std::initializer_list<std::pair<const char*, PyObject*>> leaves) {
    for (const auto& leaf : leaves) {
        ((out += indent) += '<') += leaf.first;
        out += '>';
        if (!append_value(out, leaf.second)) return false;
        ((out += "</") += leaf.first) += ">\n";
    }
    return true;
}

// The fixed elements between the file name and the size, and between an
// object's name and its corners.
constexpr const char* kFixedHead =
    "\t<folder>VOCCOCO</folder>\n"
    "\t<segmented>0</segmented>\n"
    "\t<owner>\n"
    "\t\t<name>unknown</name>\n"
    "\t</owner>\n"
    "\t<source>\n"
    "\t\t<database>The COCO 2017 database</database>\n"
    "\t\t<annotation>COCO 2017</annotation>\n"
    "\t\t<image>unknown</image>\n"
    "\t</source>\n"
    "\t<size>\n";
constexpr const char* kFixedObject =
    "\t\t<pose>Unspecified</pose>\n"
    "\t\t<truncated>0</truncated>\n"
    "\t\t<difficult>0</difficult>\n"
    "\t\t<bndbox>\n";

}  // namespace

bool append_voc_text(std::string& out, const Document& doc) {
    const size_t start = out.size();
    auto fail = [&] {
        out.resize(start);
        return false;
    };
    out += "<annotation>\n";
    if (!append_leaves(out, "\t", {{"filename", doc.filename.ptr()}})) return fail();
    out += kFixedHead;
    if (!append_leaves(
            out, "\t\t",
            {{"width", doc.width.ptr()}, {"height", doc.height.ptr()}, {"depth", doc.depth.ptr()}}))
        return fail();
    out += "\t</size>\n";
    for (const ObjectEntry& entry : doc.objects) {
        out += "\t<object>\n";
        if (!append_leaves(out, "\t\t", {{"name", entry.name.ptr()}})) return fail();
        out += kFixedObject;
        if (!append_leaves(out, "\t\t\t",
                           {{"xmin", entry.corners[0].ptr()},
                            {"ymin", entry.corners[1].ptr()},
                            {"xmax", entry.corners[2].ptr()},
                            {"ymax", entry.corners[3].ptr()}}))
            return fail();
        out +=
            "\t\t</bndbox>\n"
            "\t</object>\n";
    }
    out += "</annotation>";
    return true;
}

}  // namespace json_to_voc
