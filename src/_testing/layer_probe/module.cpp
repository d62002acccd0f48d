// tarquel.morvane._testing.layer_probe: functions and classes written with
// the common layer, for the layer's own tests. Not part of the package's
// public modules; loading creates the attributes in this order.
#include "layer_probe.hpp"

namespace {

void body(morvane::Module& m) {
    m.from("json", "JSONEncoder");
    m.from("torch.utils.data", "Dataset");
    m.from("albumentations", "CoarseDropout");

    layer_probe::def_parameters(m);
    layer_probe::def_closures(m);
    layer_probe::def_classes(m);
    layer_probe::def_helpers(m);
}

}  // namespace

MORVANE_MODULE("Test-only module exercising the common C++ layer.", body)
