// The concerns of policy_tools, each defining its public names on the module,
// and the few helpers the post-search files share.
#pragma once

#include <utility>
#include <vector>

#include "morvane/native.hpp"

namespace policy_tools {

namespace py = pybind11;

// trace_trial_sched
void def_trace(morvane::Module& m);
// get_best_policy
void def_best_trial(morvane::Module& m);
// calculate_show_scheduler
void def_display_vector(morvane::Module& m);
// pba_convert_user_policy, fastaa_convert_user_policy
void def_user_policy(morvane::Module& m);
// parse_user_policy_schedule, parse_user_policy
void def_expansion(morvane::Module& m);
// write_back_result, send_request
void def_write_back(morvane::Module& m);
// convert_operator_space, automl_proto_analyze, locate_policy_value
void def_search_space(morvane::Module& m);
// trial_result
void def_policy_file(morvane::Module& m);
// is_url
void def_is_url(morvane::Module& m);

using morvane::unpack2;

// The trial number of a search file: the first run of decimal digits in its
// path relative to `work_home`, as an int (IndexError when there is none).
py::object trial_number(py::handle module, py::handle path, py::handle work_home);

// `work_home` joined with "pbt_policy_%05d.txt" filled with the trial number.
py::object exploit_log_path(py::handle module, py::handle work_home, py::handle number);

// The parameters both post-search steps start with: work_home,
// cls_prefix="RayModel", reward_attr="val_acc", then `last`=50.
std::vector<morvane::Param> search_dir_params(const char* last);

// os.path.isfile(path)
bool is_file(py::handle module, py::handle path);

}  // namespace policy_tools
