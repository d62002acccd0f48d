// The policy file: trial_result holds a user-policy text and writes it to
// "morvane_config.json" in a directory, or to the caller's own file path.
#include "policy_tools.hpp"

namespace policy_tools {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

py::object init(const Args& a) {
    py::setattr(a.arg("self"), "best_policy", a.arg("best_policy"));
    return py::none();
}

py::object trial_result_get_best_policy(const Args& a) { return a.arg("self").attr("best_policy"); }

py::object dump_best_policy(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::handle path = a.arg("path");
    MORVANE_ASSERT(morvane::truth(path));

    py::object os = global(module, "os");
    py::object target = py::reinterpret_borrow<py::object>(path);
    if (morvane::truth(os.attr("path").attr("isdir")(path)))
        target = own(
            PyUnicode_Format(py::str("%s/morvane_config.json").ptr(), py::make_tuple(path).ptr()));

    // Written whole or not at all, so a failed write leaves the earlier
    // policy file in place.
    morvane::write_whole(module, target,
                         [&](py::handle f) { f.attr("write")(self.attr("best_policy")); });
    morvane::log(module, "info", py::str("dump best policy to {}").format(target));
    return py::none();
}

}  // namespace

void def_policy_file(morvane::Module& m) {
    m.make_class(
        "trial_result", py::tuple(),
        {
            morvane::method("__init__", init, {"self", "best_policy"}),
            morvane::method("get_best_policy", trial_result_get_best_policy, {"self"}),
            morvane::method("dump_best_policy", dump_best_policy, {"self", {"path", py::none()}}),
        });
}

}  // namespace policy_tools
