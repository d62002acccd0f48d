// The whole preparation of a run into its search spec, and the two runs that
// hand it to the algorithm object.
#include "search_runner.hpp"

namespace search_runner {

namespace {

using morvane::Args;
using morvane::global;

// Creates the workspace with every missing parent. Only the check of the
// outcome is an assertion: the directory is made also when the interpreter
// runs optimised.
void make_workspace(py::handle module, py::handle workspace) {
    py::object os = global(module, "os");
    if (morvane::truth(os.attr("path").attr("isdir")(workspace))) return;
    try {
        os.attr("makedirs")(workspace, py::arg("exist_ok") = true);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        if (!morvane::assertions_enabled()) return;
        // Raised while the refusal of the file system is being handled, so
        // it stays attached as the context.
        morvane::while_handling(
            e, [&] { morvane::assertion_failed(py::str("mkdir -p {} error").format(workspace)); });
    }
}

}  // namespace

py::object get_search_spec(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::object conf = self.attr("conf");
    py::object workspace = conf["task_config"]["workspace"];
    MORVANE_ASSERT_MSG(!workspace.is_none(),
                       py::str("task_config workspace:{} should not none").format(workspace));
    make_workspace(module, workspace);

    self.attr("convert_data_spec")();
    self.attr("convert_task_spec")();
    self.attr("convert_search_space_spec")();
    py::object stopper = self.attr("get_custom_stopper")(conf);

    py::object resource_config = conf["resource_config"];
    py::object cpu = resource_config["cpu"];
    py::object gpu = resource_config["gpu"];
    py::dict resources_per_trial;
    resources_per_trial["cpu"] = cpu;
    resources_per_trial["gpu"] = gpu;
    py::dict search_spec;
    search_spec["resources_per_trial"] = resources_per_trial;
    search_spec["stop"] = stopper;
    search_spec["config"] = conf;
    search_spec["local_dir"] = workspace;
    search_spec["checkpoint_freq"] = py::int_(0);
    return std::move(search_spec);
}

py::object result_export(const Args& a) {
    py::handle self = a.arg("self");
    return self.attr("algo").attr("result_export")(self.attr("conf"));
}

py::object search(const Args& a) {
    py::handle self = a.arg("self");
    MORVANE_ASSERT(!self.attr("conf")["search_space"].is_none());
    py::setattr(self, "search_spec", self.attr("get_search_spec")());
    self.attr("algo").attr("ray_fit")(self.attr("search_spec"));
    return self.attr("result_export")();
}

py::object train(const Args& a) {
    py::handle self = a.arg("self");
    py::setattr(self, "search_spec", self.attr("get_search_spec")());
    self.attr("algo").attr("ray_fit")(self.attr("search_spec"));
    return py::none();
}

}  // namespace search_runner
