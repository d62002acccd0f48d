// The rotation operator: a whole number of degrees, either way, the
// uncovered area filled with one colour.
#include "pixel_ops.hpp"

namespace pixel_ops {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

py::object impl(const Args& a) {
    py::handle module = a.module();
    py::handle aug = a.captured("aug");
    py::setattr(aug, "value", a.arg("replace"));
    py::object pixels = as_array(module, a.arg("image"));
    py::object degrees = global(module, "int_parameter")(a.arg("level"), py::int_(30));
    if (morvane::gt(global(module, "random").attr("random")(), py::float_(0.5)))
        degrees = own(PyNumber_Negative(degrees.ptr()));
    py::object result = aug.attr("apply")(pixels, py::arg("angle") = degrees);
    return to_rgb_image(module, result);
}

py::object rotate_albumentations(const Args& a) {
    py::handle module = a.module();
    py::object border = global(module, "cv2").attr("BORDER_CONSTANT");
    py::object aug = global(module, "Rotate")(py::arg("limit") = 30,
                                              py::arg("border_mode") = border,
                                              py::arg("always_apply") = true);
    return morvane::make_closure(a, "impl", impl,
                                 {"image", "level", {"replace", default_fill()}},
                                 {morvane::Captured{"aug", aug}});
}

}  // namespace

void def_rotate(morvane::Module& m) {
    m.def("rotate_albumentations", rotate_albumentations, {},
          "A new rotation operator impl(image, level, replace=(128, 128, 128)) with its own "
          "library operator.");
}

}  // namespace pixel_ops
