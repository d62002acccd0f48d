// The concerns of search_runner: the start-up flag and the search experiment
// class, whose methods live one concern per file.
#pragma once

#include "morvane/native.hpp"

namespace search_runner {

namespace py = pybind11;

// set_env_flags
void def_env_flags(morvane::Module& m);
// set_env_flags(RLLIB_TEST_NO_TF_IMPORT=1), through the module's global.
void set_start_up_flags(morvane::Module& m);
// RayMorvaneExperiment, derived from the MorvaneExperiment bound by start-up
void def_experiment_class(morvane::Module& m);

// Methods of RayMorvaneExperiment. Each reads the module's globals at the
// call and reaches the other steps through the instance.
py::object convert_data_spec(const morvane::Args& a);
py::object convert_task_spec(const morvane::Args& a);
py::object convert_search_space_spec(const morvane::Args& a);
py::object get_custom_stopper(const morvane::Args& a);
py::object get_search_spec(const morvane::Args& a);
py::object result_export(const morvane::Args& a);
py::object search(const morvane::Args& a);
py::object train(const morvane::Args& a);

}  // namespace search_runner
