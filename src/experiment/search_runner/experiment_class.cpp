// RayMorvaneExperiment: the host's experiment base with the eight steps of a
// search or training run, in their order of definition.
#include "search_runner.hpp"

namespace search_runner {

void def_experiment_class(morvane::Module& m) {
    py::object base = morvane::global(m.handle(), "MorvaneExperiment");
    using morvane::method;
    m.make_class("RayMorvaneExperiment", py::make_tuple(base),
                 {
                     method("convert_data_spec", convert_data_spec, {"self"}),
                     method("convert_task_spec", convert_task_spec, {"self"}),
                     method("convert_search_space_spec", convert_search_space_spec, {"self"}),
                     method("get_custom_stopper", get_custom_stopper, {"self", "conf"}),
                     method("get_search_spec", get_search_spec, {"self"}),
                     method("result_export", result_export, {"self"}),
                     method("_search", search, {"self"}),
                     method("_train", train, {"self"}),
                 });
}

}  // namespace search_runner
