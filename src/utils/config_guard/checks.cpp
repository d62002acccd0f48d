// The section checks: each builds its defaults afresh on every call and lays
// the caller's section over them (task, resource, data), or hands the
// section back as it came (algorithm, search space).
#include <limits>

#include "config_guard.hpp"

namespace config_guard {

namespace {

using morvane::Args;
using morvane::global;
using morvane::truth;

py::object infinity() { return py::float_(std::numeric_limits<double>::infinity()); }

// A section left out (None) stands for an empty one, so a check called
// without its argument returns the plain defaults.
py::object section_or_empty(const Args& a) {
    py::handle config = a.arg("config");
    if (config.is_none()) return py::dict();
    return py::reinterpret_borrow<py::object>(config);
}

// os.path.abspath of the value under `key`, when that value is truthy.
void make_absolute(py::handle module, py::handle mapping, const char* key) {
    py::object value = mapping[key];
    if (truth(value)) mapping[key] = global(module, "os").attr("path").attr("abspath")(value);
}

py::object check_task_config(const Args& a) {
    py::handle module = a.module();
    py::object config = section_or_empty(a);
    py::dict defualt_task_config;
    defualt_task_config["run_mode"] = py::str("ray");
    defualt_task_config["workspace"] = py::none();
    defualt_task_config["task_type"] = py::str("classifier");
    global(module, "merge")(config, defualt_task_config);
    make_absolute(module, defualt_task_config, "workspace");
    return std::move(defualt_task_config);
}

py::object check_resource_config(const Args& a) {
    py::object config = section_or_empty(a);
    py::dict default_resource_config;
    default_resource_config["gpu"] = py::int_(1);
    default_resource_config["cpu"] = py::int_(1);
    default_resource_config.attr("update")(config);
    return std::move(default_resource_config);
}

py::object check_data_config(const Args& a) {
    py::handle module = a.module();
    py::object config = section_or_empty(a);
    py::dict default_sample_policy;
    default_sample_policy["type"] = py::str("stratify_sample");
    default_sample_policy["sample_ratio"] = py::int_(1);
    default_sample_policy["mode"] = py::str("static");
    default_sample_policy["sample_min_num"] = py::int_(-1);
    default_sample_policy["sample_max_num"] = infinity();
    default_sample_policy["sample_nmu_each_class"] = infinity();
    py::dict default_data_config;
    default_data_config["train_img_prefix"] = py::none();
    default_data_config["val_img_prefix"] = py::none();
    default_data_config["val_ann_file"] = py::none();
    default_data_config["train_ann_file"] = py::none();
    default_data_config["anno_type"] = py::str("txt");
    default_data_config["sample"] = default_sample_policy;
    global(module, "merge")(config, default_data_config);
    for (const char* key : {"train_img_prefix", "val_img_prefix", "val_ann_file", "train_ann_file"})
        make_absolute(module, default_data_config, key);
    // A policy of None means the lists are used unsampled: no ratio to bound.
    if (morvane::assertions_enabled()) {
        py::object sample = default_data_config["sample"];
        if (!sample.is_none()) {
            MORVANE_ASSERT(morvane::le(sample["sample_ratio"], py::int_(1)));
            MORVANE_ASSERT(morvane::gt(sample["sample_ratio"], py::int_(0)));
        }
    }
    return std::move(default_data_config);
}

py::object pass_through(const Args& a) {
    return py::reinterpret_borrow<py::object>(a.arg("config"));
}

void def_check(morvane::Module& m, const char* name, morvane::Impl impl, const char* doc) {
    m.def(name, impl, {{"config", py::none()}}, doc);
}

}  // namespace

void def_checks(morvane::Module& m) {
    def_check(m, "check_task_config", check_task_config,
              "Return the task section's defaults with `config` merged over them; a set "
              "workspace is made absolute.");
    def_check(m, "check_resource_config", check_resource_config,
              "Return the resource section's defaults with `config`'s keys laid over them.");
    def_check(m, "check_data_config", check_data_config,
              "Return the data section's defaults (sample policy included) with `config` "
              "merged over them; set paths made absolute, the sample ratio bounded to "
              "0 < ratio <= 1.");
    def_check(m, "check_algo_config", pass_through, "Return the algorithm section unchanged.");
    def_check(m, "check_search_space", pass_through, "Return the search-space section unchanged.");
}

}  // namespace config_guard
