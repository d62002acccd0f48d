// tarquel.morvane.utils.json_to_voc: a COCO-style annotation file to VOC
// annotation files and an image-annotation list. Loading creates the
// attributes in this order.
#include "json_to_voc.hpp"

namespace {

void body(morvane::Module& m) {
    m.import_relative_first("json");
    m.import_relative_first("os");
    m.from_relative_first("xmltodict", "unparse");
    m.set("BBOX_OFFSET", pybind11::int_(0));

    json_to_voc::def_documents(m);   // base_dict, base_object
    json_to_voc::def_conversion(m);  // _convert_json_to_voc
}

}  // namespace

MORVANE_MODULE("COCO-style annotation file to VOC annotation files.", body)
