// PicReader: the image-classification dataset over one image-label list.
#include "image_feeder.hpp"

namespace image_feeder {

namespace {

using morvane::Args;
using morvane::global;

// The order matters: _parse_list reads list_file and train_type from self, so both must be set
// before it runs. The same keyword dict is passed to it and to _get_all_img.
py::object reader_init(const Args& a) {
    py::handle self = a.arg("self");
    py::dict kwargs = keywords(a);
    py::setattr(self, "root_path", a.arg("root_path"));
    py::setattr(self, "list_file", a.arg("list_file"));
    py::setattr(self, "transform", a.arg("transform"));
    py::setattr(self, "meta", a.arg("meta"));
    py::setattr(self, "class_to_id_dict", a.arg("class_to_id_dict"));

    // conf is required and raises KeyError when absent, but its two entries are optional. The
    // default class_num of 0 suits single labels only: with "multi_labels" every id would be out
    // of range.
    py::object conf = kwargs["conf"];
    py::setattr(self, "train_type", conf.attr("get")("train_type", "single_label"));
    py::setattr(self, "class_num", conf.attr("get")("class_num", 0));

    morvane::call_with(self.attr("_parse_list"), py::tuple(), kwargs);
    // Set after the list is parsed and before the images are fetched, so _get_all_img finds the
    // records, the flag and an empty buffer on self.
    py::setattr(self, "cache_img", a.arg("cache_img"));
    py::setattr(self, "cache_img_buff", py::dict());
    if (morvane::truth(self.attr("cache_img")))
        morvane::call_with(self.attr("_get_all_img"), py::tuple(), kwargs);
    return py::none();
}

// The multi-label target: float64 zeros of length class_num with 1.0 at
// every listed id.
py::object multi_label_target(py::handle module, py::handle class_num, py::handle label) {
    // With class_num 5 the label "1,3" gives 0, 1, 0, 1, 0. An id listed twice sets the same cell
    // again and changes nothing.
    py::object np = global(module, "np");
    py::object target = np.attr("zeros")(py::make_tuple(1, class_num));
    for (py::handle piece : py::object(label.attr("split")(","))) {
        py::object id = morvane::to_int(piece);
        // NumPy would count a negative id from the end and mark another
        // class; it is as far out of range as one of class_num or more.
        if (morvane::lt(id, py::int_(0)))
            morvane::raise(PyExc_IndexError,
                           morvane::str(py::str("index {} is out of bounds for axis 1 with size {}")
                                            .format(id, class_num)));
        // An id of class_num or more raises NumPy's own IndexError here, which the check above
        // mirrors for negative ids.
        target[py::make_tuple(0, id)] = py::int_(1);
    }
    // The array was made as one row of class_num columns; dropping the axis of length one leaves a
    // flat vector when class_num is above 1.
    return np.attr("squeeze")(target);
}

// Turns a record into an item: path, image, transform, then target. The transform is called
// without a check, so the default of None has to be replaced before items are read.
py::object get(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::handle record = a.arg("record");

    py::object path = image_path(module, self, record.attr("sub_path"));
    py::object image = self.attr("_load_image")(path);
    image = self.attr("transform")(image);

    py::object train_type = self.attr("train_type");
    py::object target;
    if (morvane::eq(train_type, py::str("single_label"))) {
        py::object class_map = self.attr("class_to_id_dict");
        // A missing or empty map means the label is itself the id, so "7" becomes 7. With a map
        // the label text must be one of its keys.
        if (morvane::truth(class_map))
            target = class_map[record.attr("label")];
        else
            target = morvane::to_int(record.attr("label"));
    } else if (morvane::eq(train_type, py::str("multi_labels"))) {
        target = multi_label_target(module, self.attr("class_num"), record.attr("label"));
    } else {
        // The constructor accepts any train_type from conf, so a misspelt one shows up only when
        // the first item is read.
        morvane::raise(PyExc_ValueError,
                       morvane::str(py::str("train_type {!r} has no target: use 'single_label' "
                                            "or 'multi_labels'")
                                        .format(train_type)));
    }
    // The third element is the path as the record holds it, not joined with root_path. meta is
    // read for each item, so set_meta changes the length of the tuples from then on.
    if (morvane::truth(self.attr("meta")))
        return py::make_tuple(image, target, record.attr("sub_path"));
    return py::make_tuple(image, target);
}

// The index goes straight to the Python list: -1 gives the last record, and one past the end
// raises IndexError. The item is made through self.get, so a subclass that overrides get changes
// indexing too.
py::object getitem(const Args& a) {
    py::handle self = a.arg("self");
    py::object record = self.attr("pic_list")[a.arg("index")];
    return self.attr("get")(record);
}

py::object len(const Args& a) { return py::int_(py::len(a.arg("self").attr("pic_list"))); }

py::object set_meta(const Args& a) {
    py::setattr(a.arg("self"), "meta", a.arg("meta"));
    return py::none();
}

// Needs a transform with a set_epoch method, such as PbaAugment; torchvision's Compose has none.
py::object reader_set_epoch(const Args& a) {
    a.arg("self").attr("transform").attr("set_epoch")(a.arg("epoch"));
    return py::none();
}

py::object reader_reset_policy(const Args& a) {
    py::object transform = a.arg("self").attr("transform");
    if (!transform.is_none()) transform.attr("reset_policy")(a.arg("new_hparams"));
    return py::none();
}

}  // namespace

// A root_path of None means the list already holds usable paths. An empty string is not None and
// still goes through the join.
py::object image_path(py::handle module, py::handle reader, py::handle sub_path) {
    py::object root = reader.attr("root_path");
    if (root.is_none()) return py::reinterpret_borrow<py::object>(sub_path);
    return morvane::path_join(module, root, sub_path);
}

void def_reader(morvane::Module& m) {
    // The base class is taken from the module's torch attribute, so torch and torch.utils.data
    // must be imported before this runs, as the module body does.
    py::object dataset = global(m.handle(), "torch").attr("utils").attr("data").attr("Dataset");
    std::vector<morvane::Member> methods = {
        morvane::method("__init__", reader_init,
                        {"self",
                         "root_path",
                         "list_file",
                         {"meta", py::bool_(false)},
                         {"transform", py::none()},
                         {"class_to_id_dict", py::none()},
                         {"cache_img", py::bool_(false)},
                         "**kwargs"}),
        morvane::method("get", get, {"self", "record"}, "The item of one PicRecord."),
        morvane::method("set_meta", set_meta, {"self", "meta"},
                        "Items carry the listed path while meta is true."),
        morvane::method("set_epoch", reader_set_epoch, {"self", "epoch"},
                        "Hand the epoch on to the transform."),
        morvane::method("reset_policy", reader_reset_policy, {"self", "new_hparams"},
                        "Hand new policy hyperparameters on to the transform, if there is one."),
    };
    // Each function returns a fresh vector that lives until its inner loop ends, so its members
    // can be moved out. Calling list_parsing_methods here also records the library functions that
    // _parse_list later compares against.
    for (auto* more : {list_parsing_methods, image_cache_methods})
        for (morvane::Member& member : more()) methods.push_back(std::move(member));
    methods.push_back(morvane::method("__getitem__", getitem, {"self", "index"}));
    methods.push_back(morvane::method("__len__", len, {"self"}));
    m.make_class("PicReader", py::make_tuple(dataset), std::move(methods),
                 "Image-classification dataset over an image-label list.");
}

}  // namespace image_feeder
