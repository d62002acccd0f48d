// The concerns of pixel_ops, each defining its public names on the module,
// and the image conversions both operators share.
#pragma once

#include "morvane/calls.hpp"
#include "morvane/native.hpp"

namespace pixel_ops {

namespace py = pybind11;

// CoarseDropoutOverride
void def_dropout_override(morvane::Module& m);
// cutout_albumentations
void def_cutout(morvane::Module& m);
// rotate_albumentations
void def_rotate(morvane::Module& m);

// The operators' default fill colour, (128, 128, 128).
py::object default_fill();

// isinstance(image, np.ndarray), NumPy read from the module at each call.
bool is_array(py::handle module, py::handle image);
// np.asarray(image) for anything but an array, which passes unchanged.
py::object as_array(py::handle module, py::handle image);
// A library result as the operators hand it back: an array becomes
// Image.fromarray(np.uint8(result)).convert("RGB"), anything else stays.
py::object to_rgb_image(py::handle module, py::handle result);

}  // namespace pixel_ops
