// tarquel.morvane.algo.basic: the base class of the search algorithms.
// Loading creates the attributes in this order.
#include "basic.hpp"

namespace {

void body(morvane::Module& m) {
    m.import("logging");
    m.make_logger();

    basic::def_basic_algo(m);
}

}  // namespace

MORVANE_MODULE("The base class of the search algorithms.", body)
