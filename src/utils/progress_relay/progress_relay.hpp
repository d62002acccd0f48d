// The concerns of progress_relay, each defining its public names on the
// module.
#pragma once

#include "morvane/native.hpp"

namespace progress_relay {

namespace py = pybind11;
using morvane::Args;
using morvane::global;

// parse_args
void def_options(morvane::Module& m);
// nb_print
void def_output(morvane::Module& m);
// main
void def_follow(morvane::Module& m);

}  // namespace progress_relay
