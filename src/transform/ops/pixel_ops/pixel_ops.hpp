// The concerns of pixel_ops, each defining its public names on the module,
// and what both operators share: their parameters, the level scaling they
// call and the conversions of images in and out.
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

// The operator a factory returns: a new function impl(image, level,
// replace=(128, 128, 128)) running `body`, which reads the library operator
// `aug` made for it as a.captured("aug").
py::object bind_operator(const morvane::Args& factory_call, morvane::Impl body, py::object aug);

// int_parameter(level, maxval), the module's global at each call.
py::object int_parameter(py::handle module, py::handle level, py::handle maxval);
// aug.apply(pixels, **options)
py::object apply(py::handle aug, py::handle pixels,
                 std::initializer_list<morvane::Keyword> options);

// isinstance(image, np.ndarray), NumPy read from the module at each call.
bool is_array(py::handle module, py::handle image);
// np.asarray(image) for anything but an array, which passes unchanged.
py::object as_array(py::handle module, py::handle image);
// A library result as the operators hand it back: an array becomes
// Image.fromarray(np.uint8(result)).convert("RGB"), anything else stays.
py::object to_rgb_image(py::handle module, py::handle result);

}  // namespace pixel_ops
