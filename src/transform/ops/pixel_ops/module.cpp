// tarquel.morvane.transform.ops.pixel_ops: the cutout and rotation image
// operators on albumentations, wrapped under their operation names. Loading
// creates the attributes in this order.
#include "pixel_ops.hpp"

namespace {

namespace py = pybind11;

void body(morvane::Module& m) {
    m.import("copy");
    m.import("random");
    m.import("numpy", "np");
    m.from("albumentations.augmentations.transforms", "CoarseDropout");
    m.from("albumentations.augmentations.transforms", "Rotate");
    m.from("albumentations.augmentations.transforms", "RandomBrightnessContrast");
    m.from_relative("aug_utils", "TransformT");
    m.from_relative("aug_utils", "int_parameter");
    m.from_relative("aug_utils", "float_parameter");
    m.from_relative("aug_utils", "PARAMETER_MAX");
    m.import("cv2");
    m.from("PIL", "Image");

    pixel_ops::def_dropout_override(m);
    pixel_ops::def_cutout(m);
    pixel_ops::def_rotate(m);

    // cutout, rotate: each operator built once, kept by its TransformT.
    py::handle module = m.handle();
    py::object transform = morvane::global(module, "TransformT");
    m.set("cutout", transform("Cutout", morvane::global(module, "cutout_albumentations")()));
    m.set("rotate", transform("Rotate", morvane::global(module, "rotate_albumentations")()));
}

}  // namespace

MORVANE_MODULE("Cutout and rotation image operators on albumentations.", body)
