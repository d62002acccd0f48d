// The concerns of label_corpus: the sample policy applied to a table, and
// the converter that writes the workspace lists and rewrites the data
// section.
#pragma once

#include "morvane/native.hpp"

namespace label_corpus {

namespace py = pybind11;

// --- sample_data.cpp: sample_data
void def_sample_data(morvane::Module& m);

// --- converter.cpp: label_corpus_converter
void def_converter(morvane::Module& m);

}  // namespace label_corpus
