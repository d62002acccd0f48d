// tarquel.morvane.data.box_corpus: a detection data section (VOC lists or
// COCO-style files) into sampled lists and COCO-style annotation files in
// the workspace. Loading creates the attributes in this order.
#include "morvane/native.hpp"

namespace box_corpus {
void def_converter(morvane::Module& m);  // converter.cpp
}

namespace {

void body(morvane::Module& m) {
    m.import("os");
    m.from_relative("sample", "_parse_csv");
    m.from_relative("sample", "random_sample");
    m.from("tarquel.morvane.utils", "voc_to_json");
    m.from("tarquel.morvane.utils", "json_to_voc");

    box_corpus::def_converter(m);  // box_corpus_converter
}

}  // namespace

MORVANE_MODULE(
    "Detection lists sampled into the workspace as COCO-style files; the data "
    "section rewritten.",
    body)
