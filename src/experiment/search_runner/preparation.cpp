// The preparation steps of a run: the data section through the task type's
// converter, the task section's written keys, and the search-space section.
#include "search_runner.hpp"

namespace search_runner {

namespace {

using morvane::Args;
using morvane::eq;
using morvane::global;

bool is_text(py::handle value, const char* text) { return eq(value, py::str(text)); }

}  // namespace

// Works by changing the configuration in place: the converter receives the same data_config object
// that hangs on self.conf, so whatever is written into it stays visible to the later steps.
py::object convert_data_spec(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::object data_config = self.attr("conf")["data_config"];
    py::object task_config = self.attr("conf")["task_config"];
    py::object task_type = task_config["task_type"];
    py::object workspace = task_config["workspace"];
    if (is_text(task_type, "classifier")) {
        // Written before the converter call, which gets it as part of data_config. A classifier
        // run needs a section named after its task type, though that section may omit
        // classifier_type.
        data_config["classifier_type"] =
            task_config[task_type].attr("get")("classifier_type", "single_label");
        global(module, "label_corpus_converter")(py::arg("workspace") = workspace,
                                                 py::arg("data_config") = data_config);
    } else if (is_text(task_type, "detector")) {
        global(module, "box_corpus_converter")(py::arg("workspace") = workspace,
                                               py::arg("data_config") = data_config);
    } else {
        // get_search_spec runs this step first, so an unknown task type stops the run here, before
        // the task and search-space sections are touched.
        morvane::raise(PyExc_NotImplementedError);
    }
    return py::none();
}

py::object convert_task_spec(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::object task_config = self.attr("conf")["task_config"];
    py::object task_type = task_config["task_type"];
    if (is_text(task_type, "classifier")) {
        // Replaces any reward_attr already in the task section; the stopper reads its own from the
        // early_stopper section instead.
        task_config["reward_attr"] = py::str("val_acc");
        // A classifier keeps a model_type given in the configuration, whereas the detector branch
        // below overwrites it.
        if (!task_config.contains("model_type"))
            task_config["model_type"] = py::str("model_classifer_dorvex.ModelClassiferPellam");
    } else if (is_text(task_type, "detector")) {
        task_config["reward_attr"] = py::str("val_map");
        task_config["model_type"] = py::str("model_detector_tamlin.ModelDetector");
    } else {
        morvane::raise(PyExc_NotImplementedError);
    }
    py::object os = global(module, "os");
    self.attr("conf")["cwd"] = os.attr("getcwd")();
    py::object task_section = task_config[task_type];
    // With a working directory of /work, conf/net.yaml becomes /work/conf/net.yaml. A second call
    // finds an absolute path and leaves it unchanged.
    if (task_section.contains("model_yaml")) {
        // A join, not abspath: an absolute path stays as given, dot segments
        // are kept.
        task_section["model_yaml"] =
            os.attr("path").attr("join")(os.attr("getcwd")(), task_section["model_yaml"]);
    }
    return py::none();
}

py::object convert_search_space_spec(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::object task_config = self.attr("conf")["task_config"];
    py::object search_space = self.attr("conf")["search_space"];
    // A plain training run may have no search space and passes through untouched; the search run
    // asserts that there is one before preparation starts.
    if (search_space.is_none()) return py::none();
    // This key and the next must be in place before automl_proto_analyze is called, since it
    // receives them inside the mapping.
    search_space["local_init"] = py::bool_(true);
    search_space["morvane_mode"] = self.attr("algo").attr("__class__").attr("__name__");
    py::object run_mode = task_config["run_mode"];
    // The section is replaced by the analysed result. get_search_spec holds the same conf object
    // and puts it into the spec afterwards, so the run sees the new value.
    self.attr("conf")["search_space"] =
        global(module, "automl_proto_analyze")(search_space, run_mode);
    return py::none();
}

}  // namespace search_runner
