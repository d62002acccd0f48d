// tarquel.morvane.utils.voc_to_json: VOC annotation files to one COCO-style
// annotation file, also as a command-line program. Loading creates the
// attributes in this order.
#include "voc_to_json.hpp"

namespace {

void body(morvane::Module& m) {
    m.import_relative_first("os");
    m.from_relative_first("PIL", "Image");
    m.import_relative_first("json");
    m.import_relative_first("xml.etree.ElementTree", "ET");
    m.import_relative_first("shutil");
    m.import_relative_first("argparse");
    m.import_relative_first("logging");
    m.make_logger();

    voc_to_json::def_labels(m);      // get_class_info, get_label
    voc_to_json::def_voc_reader(m);  // _parse_single_xml, bbox_transform

    // Never reset: each conversion of the process goes on from here.
    m.set("anno_id", pybind11::int_(0));

    voc_to_json::def_legacy_reader(m);  // parse
    voc_to_json::def_image_list(m);     // parse_xml
    voc_to_json::def_copy(m);           // _cp
    voc_to_json::def_coco_file(m);      // begin, _convert_voc_to_json
    voc_to_json::def_command_line(m);   // parse_args

    if (m.name() == "__main__") voc_to_json::run_main(m);
}

}  // namespace

MORVANE_MODULE("VOC annotation files to one COCO-style annotation file, also as a command line.",
               body)
