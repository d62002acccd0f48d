// The cutout operator: one or two holes of one grey level, their side a
// share of the image side that the level sets.
#include "pixel_ops.hpp"

namespace pixel_ops {

namespace {

using morvane::Args;
using morvane::global;
using morvane::Name;

const Name fill_value_name{"fill_value"};
const Name holes_name{"holes"};
const Name image_key{"image"};
const Name size_name{"size"};
const Name shape_name{"shape"};
const Name reset_param_name{"reset_param"};
const Name get_params_name{"get_params_dependent_on_targets"};

// max(int(side * 0.25), 16)
py::object side_bound(py::handle side) {
    py::object quarter = morvane::mul(side, py::float_(0.25));
    py::object bound = morvane::to_int(quarter);
    py::int_ floor(16);
    return morvane::lt(bound, floor) ? py::object(floor) : bound;
}

// The hole side, cut down to the image side where a longer hole could not
// be placed at all (the library draws its corner from an empty range and
// fails); every size that fits is left alone, so seeded draws stay the same.
py::object fitted(py::object size, py::handle side) {
    if (morvane::gt(size, side)) return py::reinterpret_borrow<py::object>(side);
    return size;
}

py::object cutout_impl(const Args& a) {
    py::handle module = a.module();
    py::handle aug = a.captured("aug");
    py::handle image = a.arg("image");
    py::handle level = a.arg("level");

    py::object fill_value = a.arg("replace")[py::int_(0)];
    py::setattr(aug, fill_value_name, fill_value);

    // A Pillow image tells (width, height); an array its rows and columns.
    const bool array_given = is_array(module, image);
    py::object height, width;
    if (array_given) {
        auto [rows, columns] = morvane::unpack2(image.attr(shape_name)[py::slice(0, 2, 1)]);
        height = rows;
        width = columns;
    } else {
        auto [across, down] = morvane::unpack2(image.attr(size_name));
        width = across;
        height = down;
    }
    py::object size_height = fitted(int_parameter(module, level, side_bound(height)), height);
    py::object size_width = fitted(int_parameter(module, level, side_bound(width)), width);

    py::int_ zero(0);
    if (morvane::le(size_height, zero) || morvane::le(size_width, zero)) {
        // No hole: a Pillow image comes back as the very object given, an
        // array as the RGB image every other call returns.
        return to_rgb_image(module, image);
    }
    py::object pixels =
        array_given ? py::reinterpret_borrow<py::object>(image) : as_array(module, image);
    morvane::call_method(aug, reset_param_name, {size_height, size_width});
    py::dict targets;
    targets[image_key] = pixels;
    py::object holes =
        morvane::item(morvane::call_method(aug, get_params_name, {targets}), holes_name);
    py::object result = apply(aug, pixels, {{fill_value_name, fill_value}, {holes_name, holes}});
    return to_rgb_image(module, result);
}

py::object cutout_albumentations(const Args& a) {
    py::object aug = global(a.module(), "CoarseDropoutOverride")(
        py::arg("max_holes") = 2, py::arg("min_holes") = 1, py::arg("always_apply") = true);
    return bind_operator(a, cutout_impl, std::move(aug));
}

}  // namespace

void def_cutout(morvane::Module& m) {
    m.def("cutout_albumentations", cutout_albumentations, {},
          "A new cutout operator impl(image, level, replace=(128, 128, 128)) with its own "
          "library operator.");
}

}  // namespace pixel_ops
