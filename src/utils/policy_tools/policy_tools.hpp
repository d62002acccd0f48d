// The concerns of policy_tools, each defining its public names on the module.
#pragma once

#include "morvane/native.hpp"

namespace policy_tools {

// convert_operator_space, automl_proto_analyze, locate_policy_value
void def_search_space(morvane::Module& m);

}  // namespace policy_tools
