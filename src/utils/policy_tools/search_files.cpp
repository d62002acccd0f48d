// Names of the files a search leaves in its experiment directory, shared by
// the tracing and the best-trial choice.
#include "policy_tools.hpp"

namespace policy_tools {

using morvane::global;
using morvane::own;

// The path is made relative first, so digits in work_home itself cannot be taken for the trial
// number: under a work_home ending in "runs7", "RayModel_3_x/result.json" yields 3. Digits in the
// class prefix would come before the number and be returned instead.
py::object trial_number(py::handle module, py::handle path, py::handle work_home) {
    py::object relative = global(module, "os").attr("path").attr("relpath")(path, work_home);
    py::object runs = global(module, "re").attr("findall")(py::str("\\d+"), relative);
    return morvane::to_int(py::object(runs[py::int_(0)]));
}

py::object exploit_log_path(py::handle module, py::handle work_home, py::handle number) {
    // At least five digits, padded with zeros: 7 gives "pbt_policy_00007.txt", while a longer
    // number keeps all its digits.
    py::object name =
        own(PyUnicode_Format(py::str("pbt_policy_%05d.txt").ptr(), py::make_tuple(number).ptr()));
    return global(module, "os").attr("path").attr("join")(work_home, name);
}

// `last` only names the fourth parameter; its default stays 50 whatever the name.
std::vector<morvane::Param> search_dir_params(const char* last) {
    return {"work_home",
            {"cls_prefix", py::str("RayModel")},
            {"reward_attr", py::str("val_acc")},
            {last, py::int_(50)}};
}

bool is_file(py::handle module, py::handle path) {
    return morvane::truth(global(module, "os").attr("path").attr("isfile")(path));
}

}  // namespace policy_tools
