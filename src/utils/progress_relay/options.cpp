// The relay options: three command-line options, then every key of the
// optional settings file laid over them.
#include "progress_relay.hpp"

namespace progress_relay {

namespace {

py::object parse_args(const Args& a) {
    py::handle module = a.module();
    py::object parser = global(module, "argparse").attr("ArgumentParser")("data log output job");
    py::object add = parser.attr("add_argument");
    py::object integer = global(module, "int");
    add("--task_id", "-tid", py::arg("type") = integer, py::arg("default") = 0,
        py::arg("help") = "task_id");
    add("--sleep_time", py::arg("type") = integer, py::arg("default") = 10,
        py::arg("help") = "sleep_time");
    add("--extra_conf_path", "-ec", py::arg("type") = global(module, "str"),
        py::arg("default") = py::none(), py::arg("help") = "extra json conf path");
    py::object options = global(module, "vars")(parser.attr("parse_args")());

    py::object path = options["extra_conf_path"];
    if (morvane::truth(path)) {
        py::object settings;
        // The platform's default encoding, as the job launcher writes it.
        morvane::closing(global(module, "open")(path),
                         [&](py::handle f) { settings = global(module, "json").attr("load")(f); });
        options.attr("update")(settings);
    }
    return options;
}

}  // namespace

void def_options(morvane::Module& m) {
    m.def("parse_args", parse_args, {},
          "Reads --task_id, --sleep_time and --extra_conf_path from the command line and lays "
          "the keys of the settings file named by the last over them; returns the dict.");
}

}  // namespace progress_relay
