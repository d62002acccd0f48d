// Files with the semantics of os.path.isfile, done natively for str paths
// because the conversion does it once per image; any other path type goes
// through the interpreter.
#include "json_to_voc.hpp"

#include <sys/stat.h>

#include <cstring>

namespace json_to_voc {

namespace {

// os.fsencode(path); null with the error set when it cannot be encoded.
PyObject* fs_bytes(py::handle path) { return PyUnicode_EncodeFSDefault(path.ptr()); }

bool has_nul(PyObject* bytes) {
    return std::memchr(PyBytes_AS_STRING(bytes), 0, static_cast<size_t>(PyBytes_GET_SIZE(bytes))) !=
           nullptr;
}

}  // namespace

bool is_regular_file(py::handle module, py::handle path) {
    if (!PyUnicode_CheckExact(path.ptr()))
        return morvane::truth(morvane::global(module, "os").attr("path").attr("isfile")(path));
    // os.path.isfile: any failure of os.stat (OSError or ValueError) is false
    PyObject* raw = fs_bytes(path);
    if (raw == nullptr) {
        PyErr_Clear();
        return false;
    }
    py::object bytes = py::reinterpret_steal<py::object>(raw);
    if (has_nul(raw)) return false;
    struct stat st;
    if (::stat(PyBytes_AS_STRING(raw), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

bool default_encoding_is_utf8() {
    // The encoding open() picks when none is given (locale, UTF-8 mode).
    py::object io = py::module_::import("io");
    py::object probe = io.attr("TextIOWrapper")(io.attr("BytesIO")());
    py::object name =
        py::module_::import("codecs").attr("lookup")(probe.attr("encoding")).attr("name");
    return morvane::eq(name, py::str("utf-8"));
}

}  // namespace json_to_voc
