// The trials' stop condition, built from the task-type section of the
// configuration it is given.
#include "search_runner.hpp"

namespace search_runner {

using morvane::Args;
using morvane::global;

py::object get_custom_stopper(const Args& a) {
    py::handle module = a.module();
    py::handle conf = a.arg("conf");
    py::object task_config = conf["task_config"];
    py::object task_section = task_config[task_config["task_type"]];
    py::object early_stopper = task_section.attr("get")("early_stopper", py::none());
    py::object epochs = task_section["epochs"];
    py::object custom_stopper = global(module, "CustomStopper");
    // Identity with None: an empty mapping still asks for early stopping.
    if (early_stopper.is_none())
        return custom_stopper(py::arg("use_early_stopping") = false, py::arg("epochs") = epochs);
    py::object baseline = early_stopper.attr("get")("baseline", 0.1);
    py::object patience = early_stopper.attr("get")("patience", 30);
    py::object min_delta = early_stopper.attr("get")("min_delta", 0.001);
    py::object reward_attr = early_stopper["reward_attr"];
    return custom_stopper(py::arg("use_early_stopping") = true,
                          py::arg("reward_attr") = reward_attr, py::arg("epochs") = epochs,
                          py::arg("baseline") = baseline, py::arg("patience") = patience,
                          py::arg("min_delta") = min_delta);
}

}  // namespace search_runner
