// The concerns of config_guard, each defining its public names on the module.
#pragma once

#include "morvane/native.hpp"

namespace config_guard {

namespace py = pybind11;

// merge
void def_merge(morvane::Module& m);
// check_task_config, check_resource_config, check_data_config,
// check_algo_config, check_search_space
void def_checks(morvane::Module& m);

}  // namespace config_guard
