// Best-trial choice: the highest reward of each result trace whose trial
// still has its exploit log; ties go to the trace listed later.
#include "policy_tools.hpp"

namespace policy_tools {

namespace {

using morvane::Args;
using morvane::global;

py::object get_best_policy(const Args& a) {
    py::handle module = a.module();
    py::handle work_home = a.arg("work_home");
    py::handle reward_attr = a.arg("reward_attr");
    py::object path = global(module, "os").attr("path");
    py::object read_csv = global(module, "pd").attr("read_csv");

    py::object best_reward = py::int_(0);
    py::object best_log = py::none();
    py::object best_number = py::int_(0);
    py::object traces =
        global(module, "glob").attr("glob")(path.attr("join")(work_home, "pbt_*_result_trace.csv"));
    for (py::handle trace : traces) {
        py::object frame = read_csv(trace);
        py::object number = trial_number(module, trace, work_home);
        py::object log = exploit_log_path(module, work_home, number);
        if (!is_file(module, log)) continue;
        py::object highest = frame[reward_attr].attr("max")();
        // A trace without values gives NaN, which compares false and never wins.
        if (morvane::le(best_reward, highest)) {
            best_reward = highest;
            best_log = log;
            best_number = number;
        }
    }
    MORVANE_ASSERT_MSG(!best_log.is_none(), py::str("no policy txt:{}").format(best_log));
    morvane::log(module, "info",
                 py::str("best policy file:{}, {}:{}").format(best_log, reward_attr, best_reward));
    return py::make_tuple(best_log, best_number);
}

}  // namespace

void def_best_trial(morvane::Module& m) {
    m.def("get_best_policy", get_best_policy, search_dir_params("epochs"),
          "Return (exploit-log path, trial number) of the trial whose result trace holds "
          "the highest reward; cls_prefix and epochs are not read.");
}

}  // namespace policy_tools
