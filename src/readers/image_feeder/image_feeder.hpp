// The concerns of image_feeder, each defining its public names on the module,
// and what the reader's files share.
#pragma once

#include <vector>

#include "morvane/calls.hpp"
#include "morvane/native.hpp"

namespace image_feeder {

namespace py = pybind11;

// PicRecord
void def_records(morvane::Module& m);
// PicReader (with the methods of list_parsing.cpp and image_cache.cpp)
void def_reader(morvane::Module& m);
// _read_classes, _parse
void def_class_map(morvane::Module& m);
// PbaAugment
void def_policy_transform(morvane::Module& m);
// scale_crop, inception_preproccess, tarquel_preproccess, get_transform
void def_pipelines(morvane::Module& m);
// get_loaders
void def_loaders(morvane::Module& m);

// PicReader._parse_list
std::vector<morvane::Member> list_parsing_methods();
// PicReader._get_all_img, PicReader._load_image
std::vector<morvane::Member> image_cache_methods();

// PicRecord(row) for lists [path, label], with the class the module's global
// `PicRecord` names when the maker is made: records are made directly while
// that is still the module's own class with its own __init__, else by
// calling whatever it names.
class RecordMaker {
public:
    explicit RecordMaker(py::handle module);
    py::object operator()(py::handle row) const;
    // Whether records are made without running Python code.
    bool direct() const { return direct_; }

private:
    py::object record_class_;
    bool direct_ = false;
};

// A record's image path: its sub_path, or root_path joined with it.
py::object image_path(py::handle module, py::handle reader, py::handle sub_path);

// The `**kwargs` dict of a call.
inline py::dict keywords(const morvane::Args& a) {
    return py::reinterpret_borrow<py::dict>(a.arg("kwargs"));
}

// transforms.Normalize(**stats)
py::object normalize_step(py::handle transforms, py::handle stats);

// The module attribute `__imagenet_stats`.
inline py::object imagenet_stats(py::handle module) {
    return morvane::global(module, "__imagenet_stats");
}

}  // namespace image_feeder
