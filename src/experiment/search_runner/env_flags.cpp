// The environment flags set at start-up, before Ray can be loaded.
#include "search_runner.hpp"

namespace search_runner {

namespace {

using morvane::Args;
using morvane::global;

// For each name, in the order given: set os.environ[name] = str(value)
// unless the variable exists, an empty value included.
void set_missing(py::handle module, py::handle flags) {
    py::object environ = global(module, "os").attr("environ");
    for (py::handle item : flags.attr("items")()) {
        auto [name, value] = morvane::unpack2(item);
        if (environ.contains(name)) continue;
        environ[name] = py::str(value);
    }
}

py::object set_env_flags(const Args& a) {
    set_missing(a.module(), a.arg("kwargs"));
    return py::none();
}

}  // namespace

void def_env_flags(morvane::Module& m) {
    m.def("set_env_flags", set_env_flags, {"**kwargs"},
          "Set each keyword as an environment variable, to the text of its value, unless "
          "the variable is already set (an empty value included).");
}

void set_start_up_flags(morvane::Module& m) {
    global(m.handle(), "set_env_flags")(py::arg("RLLIB_TEST_NO_TF_IMPORT") = 1);
}

}  // namespace search_runner
