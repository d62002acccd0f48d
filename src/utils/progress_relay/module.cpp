// tarquel.morvane.utils.progress_relay: follows the first trial of a running
// search and prints one progress line per new training iteration, as a
// command-line program. Loading creates the attributes in this order.
#include "progress_relay.hpp"

namespace {

void body(morvane::Module& m) {
    m.import("os");
    m.import("sys");
    m.import("time");
    m.import("glob");
    m.import("json");
    m.import("argparse");

    progress_relay::def_options(m);  // parse_args
    progress_relay::def_output(m);   // nb_print
    progress_relay::def_follow(m);   // main

    if (m.name() == "__main__") morvane::global(m.handle(), "main")();
}

}  // namespace

MORVANE_MODULE("Follows the first trial of a running search and prints its progress lines.", body)
