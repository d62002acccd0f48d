// The text of a VOC annotation file, byte for byte what
// xmltodict.unparse(document, file, full_document=False, pretty=True) writes
// through a UTF-8 text file (tests/test_json_to_voc.py compares the two).
// Only texts, ints, floats and None are written here: any other value, or a
// value whose text the interpreter refuses, sends the document to unparse.
#include "json_to_voc.hpp"

namespace json_to_voc {

namespace {

// xml.sax.saxutils.escape: the ampersand, less-than and greater-than signs.
// Bytes of multi-byte UTF-8 sequences are never ASCII, so bytewise is exact.
void append_escaped(std::string& out, const char* data, Py_ssize_t size) {
    for (Py_ssize_t i = 0; i < size; ++i) {
        const char c = data[i];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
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

bool append_element(std::string& out, const char* open_tag, PyObject* value,
                    const char* close_tag) {
    out += open_tag;
    if (!append_value(out, value)) return false;
    out += close_tag;
    return true;
}

}  // namespace

bool append_voc_text(std::string& out, const Document& doc) {
    const size_t start = out.size();
    auto fail = [&] {
        out.resize(start);
        return false;
    };
    out += "<annotation>\n";
    if (!append_element(out, "\t<filename>", doc.filename.ptr(), "</filename>\n")) return fail();
    out +=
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
    if (!append_element(out, "\t\t<width>", doc.width.ptr(), "</width>\n") ||
        !append_element(out, "\t\t<height>", doc.height.ptr(), "</height>\n") ||
        !append_element(out, "\t\t<depth>", doc.depth.ptr(), "</depth>\n"))
        return fail();
    out += "\t</size>\n";
    for (const ObjectEntry& entry : doc.objects) {
        out += "\t<object>\n";
        if (!append_element(out, "\t\t<name>", entry.name.ptr(), "</name>\n")) return fail();
        out +=
            "\t\t<pose>Unspecified</pose>\n"
            "\t\t<truncated>0</truncated>\n"
            "\t\t<difficult>0</difficult>\n"
            "\t\t<bndbox>\n";
        if (!append_element(out, "\t\t\t<xmin>", entry.corners[0].ptr(), "</xmin>\n") ||
            !append_element(out, "\t\t\t<ymin>", entry.corners[1].ptr(), "</ymin>\n") ||
            !append_element(out, "\t\t\t<xmax>", entry.corners[2].ptr(), "</xmax>\n") ||
            !append_element(out, "\t\t\t<ymax>", entry.corners[3].ptr(), "</ymax>\n"))
            return fail();
        out +=
            "\t\t</bndbox>\n"
            "\t</object>\n";
    }
    out += "</annotation>";
    return true;
}

}  // namespace json_to_voc
