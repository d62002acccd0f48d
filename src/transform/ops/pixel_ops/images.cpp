// Images into and out of the library operators.
#include "pixel_ops.hpp"

namespace pixel_ops {

namespace {

using morvane::global;
using morvane::Name;

const Name np_name{"np"};
const Name image_name{"Image"};
const Name ndarray_name{"ndarray"};
const Name asarray_name{"asarray"};
const Name uint8_name{"uint8"};
const Name fromarray_name{"fromarray"};
const Name convert_name{"convert"};
const Name rgb{"RGB"};

}  // namespace

py::object default_fill() { return py::make_tuple(128, 128, 128); }

bool is_array(py::handle module, py::handle image) {
    py::object ndarray = global(module, np_name).attr(ndarray_name);
    return morvane::ok(PyObject_IsInstance(image.ptr(), ndarray.ptr())) != 0;
}

py::object as_array(py::handle module, py::handle image) {
    // The same array goes on with one more reference, so no pixels are copied here.
    if (is_array(module, image)) return py::reinterpret_borrow<py::object>(image);
    return morvane::call_method(global(module, np_name), asarray_name, {image});
}

py::object to_rgb_image(py::handle module, py::handle result) {
    // When the level gives a hole side of zero or less, cutout_impl relies on this branch to hand
    // back the very Pillow image it was given.
    if (!is_array(module, result)) return py::reinterpret_borrow<py::object>(result);
    // The cast to 8 bits comes first so that fromarray gets a pixel type it can map to an image
    // mode; 127.9 becomes 127. A two-dimensional array makes a grey image, which convert turns
    // into three equal channels.
    py::object pixels = morvane::call_method(global(module, np_name), uint8_name, {result});
    py::object image = morvane::call_method(global(module, image_name), fromarray_name, {pixels});
    return morvane::call_method(image, convert_name, {rgb});
}

}  // namespace pixel_ops
