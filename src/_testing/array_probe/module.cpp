// tarquel.morvane._testing.array_probe: the common layer's array reading and
// lock-released loops, exposed to the tests.
#include "array_probe.hpp"

namespace {

void body(morvane::Module& m) {
    array_probe::def_reads(m);
    array_probe::def_loops(m);
}

}  // namespace

MORVANE_MODULE("Test-only probe of the common layer's array helpers.", body)
