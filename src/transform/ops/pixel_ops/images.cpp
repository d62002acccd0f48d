// Images into and out of the library operators.
#include "pixel_ops.hpp"

namespace pixel_ops {

using morvane::global;

py::object default_fill() { return py::make_tuple(128, 128, 128); }

bool is_array(py::handle module, py::handle image) {
    py::object ndarray = global(module, "np").attr("ndarray");
    return morvane::ok(PyObject_IsInstance(image.ptr(), ndarray.ptr())) != 0;
}

py::object as_array(py::handle module, py::handle image) {
    if (is_array(module, image)) return py::reinterpret_borrow<py::object>(image);
    return global(module, "np").attr("asarray")(image);
}

py::object to_rgb_image(py::handle module, py::handle result) {
    if (!is_array(module, result)) return py::reinterpret_borrow<py::object>(result);
    py::object pixels = global(module, "np").attr("uint8")(result);
    return global(module, "Image").attr("fromarray")(pixels).attr("convert")("RGB");
}

}  // namespace pixel_ops
