// get_loaders: the validation and training data loaders of a classification
// trainer, each a PyTorch DataLoader over a PicReader.
#include "image_feeder.hpp"

namespace image_feeder {

namespace {

using morvane::Args;
using morvane::global;

// Returns an empty dict while use_class_map is false. The reader's get treats an empty map like
// none and turns the label text into an integer, so the labels in the lists must then be numbers.
py::object class_map(const Args& a) {
    py::handle module = a.module();
    py::object result = py::dict();
    if (!morvane::truth(a.arg("use_class_map"))) return result;
    py::object path = global(module, "os").attr("path");
    py::object train_map = path.attr("join")(a.arg("train_data_root"), "label_list.txt");
    py::object val_map = path.attr("join")(a.arg("val_data_root"), "label_list.txt");
    // The training root's map wins, and the validation root's is read only when the first is
    // absent. One map serves both readers, so a label gets the same id in training and in
    // validation.
    if (morvane::truth(path.attr("isfile")(train_map)))
        return global(module, "_read_classes")(train_map);
    if (morvane::truth(path.attr("isfile")(val_map)))
        return global(module, "_read_classes")(val_map);
    // Asking for a class map when neither root has a label_list.txt is an error. With assertions
    // off the empty dict goes on, and labels are read as integers.
    MORVANE_ASSERT(false);
    return result;
}

// Makes one PicReader; the validation and training sets differ only in the root, list and
// transform passed in. The extra keywords of get_loaders go along, and they must include conf,
// because PicReader's __init__ reads it without a default. A delimiter keyword travels the same
// way as far as _parse_list.
py::object reader(const Args& a, py::handle root, py::handle list_file, py::handle transform,
                  py::handle class_to_id_dict) {
    py::object reader_class = global(a.module(), "PicReader");
    py::dict named;
    named["root_path"] = root;
    named["list_file"] = list_file;
    named["transform"] = transform;
    named["class_to_id_dict"] = class_to_id_dict;
    named["cache_img"] = a.arg("cache_img");
    named["scale_size"] = a.arg("scale_size");
    return morvane::call_with(reader_class, py::tuple(),
                              morvane::merge_keywords(reader_class, named, keywords(a)));
}

// DataLoader keeps a short last batch unless told otherwise: 100 pictures at batch size 16 give 7
// batches, the last of 4. With workers above 0 each worker process holds its own copy of the
// dataset once iteration starts, so a set_epoch or reset_policy on the reader reaches only
// iterations begun afterwards.
py::object loader(const Args& a, py::handle dataset, py::handle batch_size, py::handle shuffle) {
    py::object data_loader =
        global(a.module(), "torch").attr("utils").attr("data").attr("DataLoader");
    return data_loader(dataset, py::arg("batch_size") = batch_size, py::arg("shuffle") = shuffle,
                       py::arg("num_workers") = a.arg("workers"), py::arg("pin_memory") = true);
}

py::object get_loaders(const Args& a) {
    py::handle module = a.module();
    // Built once, before either reader, and the same dict object is handed to both.
    py::object class_to_id_dict = class_map(a);

    py::handle val_list = a.arg("val_list");
    MORVANE_ASSERT_MSG(morvane::truth(val_list),
                       py::str("val_list:{} is not exist").format(val_list));
    // Deliberate: with assertions off (python -O) no validation reader is
    // made for an empty list, and its first use fails as Python fails on a
    // local never assigned; the same for the training reader below.
    if (!morvane::truth(val_list)) morvane::unbound_local("val_data");
    // The extra keywords are not passed here, as the evaluation pipelines take none. With augment
    // false, get_transform hands val_mode to scale_crop, except that "normal" becomes "crop".
    py::object val_transform = global(module, "get_transform")(
        py::arg("augment") = false, py::arg("input_size") = a.arg("input_size"),
        py::arg("scale_size") = a.arg("scale_size"), py::arg("mode") = a.arg("val_mode"));
    py::object val_data =
        reader(a, a.arg("val_data_root"), val_list, val_transform, class_to_id_dict);
    py::object val_loader = loader(a, val_data, a.arg("val_batch_size"), a.arg("val_shuffle"));

    py::object train_loader = py::none();
    // Validation is set up first and in every case; with is_train false the training arguments are
    // not looked at, apart from train_data_root for the class map, and the first item of the
    // result stays None.
    if (morvane::truth(a.arg("is_train"))) {
        py::handle train_list = a.arg("train_list");
        MORVANE_ASSERT_MSG(!train_list.is_none(),
                           py::str("train_list:{} is not exist").format(train_list));
        if (train_list.is_none()) morvane::unbound_local("train_data");  // as val_data above
        py::object build = global(module, "get_transform");
        // Only the policy mode uses more than the mode and the two sizes. get_transform collects
        // the other names in its own **kwargs and forwards them to PbaAugment, which needs
        // hp_policy_epochs from here and policy from the caller's extra keywords.
        py::dict named;
        named["mode"] = a.arg("transform_mode");
        named["morv_file"] = a.arg("morvane_file");
        named["hp_policy_epochs"] = a.arg("hp_policy_epochs");
        named["epoch_nums"] = a.arg("epoch_nums");
        named["input_size"] = a.arg("input_size");
        named["scale_size"] = a.arg("scale_size");
        py::object train_transform = morvane::call_with(
            build, py::tuple(), morvane::merge_keywords(build, named, keywords(a)));
        py::object train_data =
            reader(a, a.arg("train_data_root"), train_list, train_transform, class_to_id_dict);
        train_loader = loader(a, train_data, a.arg("train_batch_size"), a.arg("train_shuffle"));
    }
    // The training loader comes first although it is made last; callers unpack by position.
    return py::make_tuple(train_loader, val_loader);
}

}  // namespace

void def_loaders(morvane::Module& m) {
    // Only the two sizes have no default, yet val_list must be given as well, since its default,
    // the empty string, is refused by the check in get_loaders.
    m.def("get_loaders", get_loaders,
          {"input_size",
           "scale_size",
           {"workers", py::int_(1)},
           {"val_batch_size", py::int_(16)},
           {"train_batch_size", py::int_(16)},
           {"train_data_root", py::str("")},
           {"val_data_root", py::str("")},
           {"train_list", py::str("")},
           {"val_list", py::str("")},
           {"val_shuffle", py::bool_(false)},
           {"train_shuffle", py::bool_(true)},
           {"transform_mode", py::str("normal")},
           {"val_mode", py::str("crop")},
           {"morvane_file", py::none()},
           {"hp_policy_epochs", py::int_(200)},
           {"epoch_nums", py::int_(0)},
           {"is_train", py::bool_(true)},
           {"use_class_map", py::bool_(false)},
           {"cache_img", py::bool_(false)},
           "**kwargs"},
          "(training loader or None, validation loader) over the two image-label lists.");
}

}  // namespace image_feeder
