// tarquel.morvane.utils.config_guard: defaults of the experiment
// configuration's sections and the recursive merge that lays a caller's
// section over them. Loading creates the attributes in this order.
#include "config_guard.hpp"

namespace {

void body(morvane::Module& m) {
    m.import("os");

    config_guard::def_merge(m);
    config_guard::def_checks(m);
}

}  // namespace

MORVANE_MODULE("Defaults and merging of the experiment configuration's sections.", body)
