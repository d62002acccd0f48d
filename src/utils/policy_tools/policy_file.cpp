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

py::object get_best_policy(const Args& a) { return a.arg("self").attr("best_policy"); }

// Creates a fresh file beside `real` with the mode a plain open() would give
// (umask applied), or `real`'s own mode when it exists. Returns (fd, name).
std::pair<py::object, py::object> create_temporary(py::handle module, py::handle real) {
    py::object os = global(module, "os");
    py::object path = os.attr("path");
    py::object directory = path.attr("dirname")(real);
    py::object base = path.attr("basename")(real);
    py::object flags = own(PyNumber_Or(
        own(PyNumber_Or(os.attr("O_WRONLY").ptr(), os.attr("O_CREAT").ptr())).ptr(),
        os.attr("O_EXCL").ptr()));
    py::object pid = os.attr("getpid")();
    py::object exists_error = global(module, "FileExistsError");
    for (int attempt = 0;; ++attempt) {
        py::object name = path.attr("join")(
            directory, py::str(".{}.{}.{}.tmp").format(base, pid, attempt));
        try {
            py::object fd = os.attr("open")(name, flags, 0666);
            return {fd, name};
        } catch (py::error_already_set& e) {
            if (!e.matches(exists_error) || attempt >= 100) throw;
        }
    }
}

void copy_mode(py::handle module, py::handle from, py::handle to) {
    py::object os = global(module, "os");
    try {
        py::object mode = os.attr("stat")(from).attr("st_mode");
        os.attr("chmod")(to, own(PyNumber_And(mode.ptr(), py::int_(07777).ptr())));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_FileNotFoundError)) throw;
    }
}

py::object dump_best_policy(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::handle path = a.arg("path");
    MORVANE_ASSERT(morvane::truth(path));

    py::object os = global(module, "os");
    py::object target = py::reinterpret_borrow<py::object>(path);
    if (morvane::truth(os.attr("path").attr("isdir")(path)))
        target = own(PyUnicode_Format(py::str("%s/morvane_config.json").ptr(),
                                      py::make_tuple(path).ptr()));

    // Only reachable with assertions off: let open() refuse it as it would.
    if (!morvane::truth(target)) global(module, "open")(target, "w");

    // Written beside the file and renamed over it, so a failed write leaves
    // the earlier policy file whole. A symbolic link is written through.
    py::object real = os.attr("path").attr("realpath")(target);
    auto [fd, temporary] = create_temporary(module, real);
    try {
        morvane::closing(os.attr("fdopen")(fd, "w"),
                         [&](py::handle f) { f.attr("write")(self.attr("best_policy")); });
        copy_mode(module, real, temporary);
        os.attr("replace")(temporary, real);
    } catch (py::error_already_set&) {
        // The error is held by the exception, so the clean-up may call Python.
        try {
            os.attr("unlink")(temporary);
        } catch (py::error_already_set&) {
        }
        throw;
    }
    morvane::log(module, "info", py::str("dump best policy to {}").format(target));
    return py::none();
}

}  // namespace

void def_policy_file(morvane::Module& m) {
    m.make_class("trial_result", py::make_tuple(py::reinterpret_borrow<py::object>(
                                     reinterpret_cast<PyObject*>(&PyBaseObject_Type))),
                 {
                     morvane::method("__init__", init, {"self", "best_policy"}),
                     morvane::method("get_best_policy", get_best_policy, {"self"}),
                     morvane::method("dump_best_policy", dump_best_policy,
                                     {"self", {"path", py::none()}}),
                 });
}

}  // namespace policy_tools
