// tarquel.morvane.data.label_corpus: a classification data section into the
// two sampled image-label lists of the workspace. Loading creates the
// attributes in this order.
#include "label_corpus.hpp"

namespace {

void body(morvane::Module& m) {
    m.import("os");
    m.from_relative("sample", "_parse_csv");
    m.from_relative("sample", "stratify_sample");

    label_corpus::def_sample_data(m);  // sample_data
    label_corpus::def_converter(m);    // label_corpus_converter
}

}  // namespace

MORVANE_MODULE("Classification lists sampled into the workspace; the data section rewritten.", body)
