// The rotation operator: a whole number of degrees, either way, the
// uncovered area filled with one colour.
#include "pixel_ops.hpp"

namespace pixel_ops {

namespace {

using morvane::Args;
using morvane::global;
using morvane::Name;

const Name value_name{"value"};
const Name angle_name{"angle"};
const Name random_name{"random"};

py::object rotate_impl(const Args& a) {
    py::handle module = a.module();
    py::handle aug = a.captured("aug");
    // One aug serves every call of this operator, so the colour is written again each time, before
    // apply runs.
    py::setattr(aug, value_name, a.arg("replace"));
    py::object pixels = as_array(module, a.arg("image"));
    py::object degrees = int_parameter(module, a.arg("level"), py::int_(30));
    // One draw is made per call, even when degrees is 0. The comparison is strict: with 12
    // degrees, a draw of 0.7 gives -12 and a draw of 0.5 keeps 12.
    if (morvane::gt(morvane::call_method(global(module, random_name), random_name, {}),
                    py::float_(0.5)))
        degrees = morvane::neg(degrees);
    // Calling apply directly with the angle bypasses the library's own draw from limit.
    py::object result = apply(aug, pixels, {{angle_name, degrees}});
    return to_rgb_image(module, result);
}

py::object rotate_albumentations(const Args& a) {
    py::handle module = a.module();
    // With a constant border, OpenCV fills the uncovered corners with one given colour instead of
    // repeating image pixels.
    py::object border = global(module, "cv2").attr("BORDER_CONSTANT");
    py::object aug = global(module, "Rotate")(
        py::arg("limit") = 30, py::arg("border_mode") = border, py::arg("always_apply") = true);
    return bind_operator(a, rotate_impl, std::move(aug));
}

}  // namespace

// The module body looks this factory up to build `rotate`, so it has to be defined before that.
void def_rotate(morvane::Module& m) {
    m.def("rotate_albumentations", rotate_albumentations, {},
          "A new rotation operator impl(image, level, replace=(128, 128, 128)) with its own "
          "library operator.");
}

}  // namespace pixel_ops
