// tarquel.morvane.experiment.search_runner: the search experiment. Loading
// creates the attributes in this order; the environment flag is set before
// anything that may load Ray is imported.
#include "search_runner.hpp"

namespace {

void body(morvane::Module& m) {
    m.import("os");
    search_runner::def_env_flags(m);
    search_runner::set_start_up_flags(m);

    m.from_relative("experiment", "MorvaneExperiment");
    m.from("tarquel.morvane.data.label_corpus", "label_corpus_converter");
    m.from("tarquel.morvane.data.box_corpus", "box_corpus_converter");
    m.from("tarquel.morvane.utils.callbacks", "CustomStopper");
    // Only automl_proto_analyze is called; the post-search names are bound
    // for the host that reaches them through this module.
    m.from("tarquel.morvane.utils.policy_tools", "get_best_policy");
    m.from("tarquel.morvane.utils.policy_tools", "trace_trial_sched");
    m.from("tarquel.morvane.utils.policy_tools", "trial_result");
    m.from("tarquel.morvane.utils.policy_tools", "automl_proto_analyze");

    search_runner::def_experiment_class(m);
}

}  // namespace

MORVANE_MODULE(
    "The search experiment: data, task, search space and stop condition "
    "prepared into the run options of a Ray Tune search.",
    body)
