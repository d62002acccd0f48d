// The concerns of layer_probe, a test-only module: each defines names that
// show one capability of the common layer, mirrored by plain Python code in
// the tests.
#pragma once

#include "morvane/native.hpp"

namespace layer_probe {

namespace py = pybind11;

// keywords, star, only_kwargs, keyword_only, positional_defaults, one
void def_parameters(morvane::Module& m);
// make_scaler, make_holder
void def_closures(morvane::Module& m);
// SetEncoder, Squares, Holes
void def_classes(morvane::Module& m);
// COUNTER, read_setting, setting_or_default, bump, item_of, three, mapped, paused, fail,
// lacks_extension
void def_helpers(morvane::Module& m);

}  // namespace layer_probe
