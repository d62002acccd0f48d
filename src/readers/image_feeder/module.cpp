// tarquel.morvane.readers.image_feeder: the classification reader, its class
// map, the training and evaluation pipelines and the data loaders. Loading
// creates the attributes in this order.
#include "image_feeder.hpp"

namespace py = pybind11;

namespace {

void body(morvane::Module& m) {
    m.import("re");
    m.import("os");
    m.import("numpy", "np");
    m.import("six");
    m.import("cv2");
    m.import("torch");
    morvane::own(PyImport_ImportModule("torch.utils.data"));  // as torch.utils.data
    m.from("torchvision", "transforms");
    m.from("PIL", "Image");
    m.from("PIL", "ImageFile");
    m.from("tarquel.morvane.transform.morvane_transform", "MorvaneTransform");

    // Truncated image files are decoded instead of refused, process-wide.
    py::setattr(morvane::global(m.handle(), "ImageFile"), "LOAD_TRUNCATED_IMAGES", py::bool_(true));

    // The normalisation statistics every builder falls back on.
    py::dict stats;
    py::list mean, std;
    for (double v : {0.485, 0.456, 0.406}) mean.append(py::float_(v));
    for (double v : {0.229, 0.224, 0.225}) std.append(py::float_(v));
    stats["mean"] = mean;
    stats["std"] = std;
    m.set("__imagenet_stats", stats);

    image_feeder::def_records(m);           // PicRecord
    image_feeder::def_reader(m);            // PicReader
    image_feeder::def_class_map(m);         // _read_classes, _parse
    image_feeder::def_policy_transform(m);  // PbaAugment
    image_feeder::def_pipelines(m);  // scale_crop, inception_preproccess, tarquel_preproccess,
                                     // get_transform
    image_feeder::def_loaders(m);    // get_loaders
}

}  // namespace

MORVANE_MODULE(
    "Classification reader: image-label lists, class map, transform pipelines and "
    "data loaders.",
    body)
