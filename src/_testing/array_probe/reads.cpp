// Reading an array as a contiguous typed buffer, as a C++ loop sees it.
#include <string>

#include "array_probe.hpp"

namespace array_probe {

namespace {

using morvane::Args;

template <class T>
py::object read_as(py::handle value) {
    morvane::ArrayBuffer<T> buffer(value);
    py::tuple shape(buffer.ndim());
    for (size_t d = 0; d < buffer.ndim(); ++d) shape[d] = py::int_(buffer.shape()[d]);
    // The bytes a loop over data()[0 .. size) walks.
    py::bytes content(reinterpret_cast<const char*>(buffer.data()), buffer.size() * sizeof(T));
    return py::make_tuple(shape, content, py::bool_(buffer.shares_memory_with(value)));
}

// read(value, dtype) -> (shape, bytes, shared): what ArrayBuffer<dtype>
// holds for `value`, and whether that is the caller's own memory.
py::object read(const Args& a) {
    const std::string dtype = morvane::str(a.arg("dtype"));
    py::handle value = a.arg("value");
    if (dtype == "float64") return read_as<double>(value);
    if (dtype == "float32") return read_as<float>(value);
    if (dtype == "int64") return read_as<std::int64_t>(value);
    if (dtype == "int32") return read_as<std::int32_t>(value);
    if (dtype == "uint64") return read_as<std::uint64_t>(value);
    if (dtype == "uint8") return read_as<std::uint8_t>(value);
    morvane::raise(PyExc_ValueError, "no buffer type " + dtype);
}

// info(value) -> (plain_ndarray, shape, kind, itemsize)
py::object info(const Args& a) {
    const morvane::ArrayInfo info = morvane::array_info(a.arg("value"));
    py::tuple shape(info.ndim());
    for (size_t d = 0; d < info.ndim(); ++d) shape[d] = py::int_(info.shape[d]);
    return py::make_tuple(py::bool_(info.plain_ndarray), shape,
                          info.kind ? py::str(std::string(1, info.kind)) : py::str(""),
                          py::int_(info.itemsize));
}

}  // namespace

void def_reads(morvane::Module& m) {
    m.def("read", read, {"value", "dtype"});
    m.def("info", info, {"value"});
}

}  // namespace array_probe
