// The concerns of basic, each defining its public names on the module.
#pragma once

#include "morvane/native.hpp"

namespace basic {

namespace py = pybind11;

// BasicAlgo
void def_basic_algo(morvane::Module& m);

}  // namespace basic
