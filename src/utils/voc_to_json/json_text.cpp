// The JSON text of the COCO-style annotation file, byte for byte what
// json.dump writes with its default settings. Anything this encoder does not
// write exactly so (subclasses, non-text keys, unknown types, deep or
// circular nesting, numbers the interpreter refuses to print) makes it give
// up, and the caller hands the whole document to json instead.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "voc_to_json.hpp"

namespace voc_to_json {

namespace {

constexpr int max_depth = 100;
const char hex_digits[] = "0123456789abcdef";

void put_escape(std::string& out, Py_UCS4 c) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex_digits[(c >> shift) & 0xF];
}

// ensure_ascii: printable ASCII as is, the short escapes, \uXXXX for the
// rest, surrogate pairs above U+FFFF.
void put_text(std::string& out, PyObject* text) {
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    out += '"';
    if (PyUnicode_IS_ASCII(text)) {
        // Most texts (keys, file names) need no escape: copy them whole.
        const char* chars = static_cast<const char*>(data);
        Py_ssize_t i = 0;
        while (i < n && chars[i] >= ' ' && chars[i] != '\\' && chars[i] != '"' && chars[i] != 0x7f)
            ++i;
        if (i == n) {
            out.append(chars, n);
            out += '"';
            return;
        }
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c >= ' ' && c <= '~' && c != '\\' && c != '"') {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c >= 0x10000) {
                    const Py_UCS4 v = c - 0x10000;
                    put_escape(out, 0xD800 | ((v >> 10) & 0x3FF));
                    put_escape(out, 0xDC00 | (v & 0x3FF));
                } else {
                    put_escape(out, c);
                }
        }
    }
    out += '"';
}

bool put_int(std::string& out, PyObject* value) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (!overflow) {
        if (v == -1 && PyErr_Occurred()) return false;
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        out.append(buffer, end);
        return true;
    }
    // Any size, as int.__repr__ writes it (and refuses it).
    PyObject* text = PyObject_Repr(value);
    if (text == nullptr) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 != nullptr) out.append(utf8, size);
    Py_DECREF(text);
    return utf8 != nullptr;
}

bool put_float(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
    } else if (std::isinf(x)) {
        out += x > 0 ? "Infinity" : "-Infinity";
    } else if (x == std::trunc(x) && std::fabs(x) < 9007199254740992.0 &&
               !(x == 0 && std::signbit(x))) {
        // A whole number below 2**53: repr gives its digits and ".0".
        char buffer[24];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(x)).ptr;
        out.append(buffer, end);
        out += ".0";
    } else {
        // float.__repr__'s own formatting, remembered per value: the same
        // coordinates and the constant area recur throughout a document.
        struct Slot {
            double value;
            unsigned char size;
            char text[31];
        };
        static Slot cache[512] = {};
        static bool used[512] = {};
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        Slot& slot = cache[(bits ^ (bits >> 29) ^ (bits >> 47)) & 511];
        bool& filled = used[&slot - cache];
        if (filled && std::memcmp(&slot.value, &x, sizeof x) == 0) {
            out.append(slot.text, slot.size);
            return true;
        }
        char* text = PyOS_double_to_string(x, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (text == nullptr) return false;
        out += text;
        const size_t size = std::strlen(text);
        if (size <= sizeof slot.text) {
            slot.value = x;
            slot.size = static_cast<unsigned char>(size);
            std::memcpy(slot.text, text, size);
            filled = true;
        }
        PyMem_Free(text);
    }
    return true;
}

bool put_value(std::string& out, PyObject* value, int depth);

// The list of the document that stands for annotation rows, while it is
// written (under the interpreter lock only).
struct RowSlot {
    PyObject* list = nullptr;
    const std::vector<AnnotationRow>* rows = nullptr;
} row_slot;

// The rows as their dicts would be written: the keys in their order, the
// constant values (area 1.1, iscrowd 0, no segmentation) as json writes them.
bool put_rows(std::string& out, const std::vector<AnnotationRow>& rows, int depth) {
    out += '[';
    bool first = true;
    for (const AnnotationRow& row : rows) {
        if (!first) out += ", ";
        first = false;
        out += "{\"image_id\": ";
        if (!put_value(out, row.image_id.ptr(), depth + 2)) return false;
        out += ", \"bbox\": [";
        for (int i = 0; i < 4; ++i) {
            if (i) out += ", ";
            if (!put_float(out, row.bbox[i])) return false;
        }
        out += "], \"category_id\": ";
        if (!put_value(out, row.category_id.ptr(), depth + 2)) return false;
        out += ", \"id\": ";
        if (!put_value(out, row.id.ptr(), depth + 2)) return false;
        out += ", \"area\": 1.1, \"iscrowd\": 0, \"segmentation\": null}";
    }
    out += ']';
    return true;
}

bool put_items(std::string& out, PyObject* const* items, Py_ssize_t n, int depth) {
    out += '[';
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        if (!put_value(out, items[i], depth + 1)) return false;
    }
    out += ']';
    return true;
}

// The written form of the keys met so far in this document, by object: the
// same few key objects recur in every record. Each slot holds its key, so
// that no other key can take its address while the slot names it.
struct KeySlot {
    PyObject* key = nullptr;
    std::string text;
};
KeySlot key_slots[64];  // used under the interpreter lock only

void forget_keys() {
    for (KeySlot& slot : key_slots) Py_CLEAR(slot.key);
}

void put_key(std::string& out, PyObject* key) {
    KeySlot& slot = key_slots[(reinterpret_cast<std::uintptr_t>(key) >> 4) & 63];
    if (slot.key != key) {
        slot.text.clear();
        put_text(slot.text, key);
        slot.text += ": ";
        Py_INCREF(key);
        Py_XSETREF(slot.key, key);
    }
    out += slot.text;
}

// Lets go of the keys however the writing ends.
struct KeysHeld {
    KeysHeld() { forget_keys(); }
    ~KeysHeld() { forget_keys(); }
};

bool put_dict(std::string& out, PyObject* dict, int depth) {
    out += '{';
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* value;
    bool first = true;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
        if (!first) out += ", ";
        first = false;
        put_key(out, key);
        if (!put_value(out, value, depth + 1)) return false;
    }
    out += '}';
    return true;
}

bool put_value(std::string& out, PyObject* value, int depth) {
    if (depth > max_depth) return false;
    if (PyUnicode_CheckExact(value)) {
        put_text(out, value);
        return true;
    }
    if (value == Py_None) {
        out += "null";
        return true;
    }
    if (value == Py_True || value == Py_False) {
        out += value == Py_True ? "true" : "false";
        return true;
    }
    if (PyLong_CheckExact(value)) return put_int(out, value);
    if (PyFloat_CheckExact(value)) return put_float(out, PyFloat_AS_DOUBLE(value));
    if (value == row_slot.list) return put_rows(out, *row_slot.rows, depth);
    if (PyList_CheckExact(value))
        return put_items(out, PySequence_Fast_ITEMS(value), PyList_GET_SIZE(value), depth);
    if (PyTuple_CheckExact(value))
        return put_items(out, PySequence_Fast_ITEMS(value), PyTuple_GET_SIZE(value), depth);
    if (PyDict_CheckExact(value)) return put_dict(out, value, depth);
    return false;
}

}  // namespace

bool encode_json(PyObject* doc, std::string& out, PyObject* slot,
                 const std::vector<AnnotationRow>* rows) {
    out.clear();
    out.reserve(1 << 16);
    bool done;
    {
        KeysHeld keys;
        if (rows != nullptr) row_slot = {slot, rows};
        struct Unset {
            ~Unset() { row_slot = {}; }
        } unset;
        done = put_value(out, doc, 0);
    }
    if (done) return true;
    PyErr_Clear();  // json itself will raise whatever is wrong with `doc`
    out.clear();
    return false;
}

}  // namespace voc_to_json
