// Per-epoch expansion of a parsed user-policy document: one policy vector per
// training epoch, each schedule entry stretched or shrunk by the multiplier.
#include <cmath>

#include "policy_tools.hpp"

namespace policy_tools {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

// int(product), except that a float product within 1e-9 (relative) of a whole
// number counts as that number: 50 * (29 / 50) must give 29 epochs, not 28.
py::object whole(py::handle product) {
    if (PyFloat_Check(product.ptr())) {
        const double value = PyFloat_AS_DOUBLE(product.ptr());
        const double nearest = std::round(value);
        if (std::isfinite(value) && nearest != 0.0 &&
            std::fabs(value - nearest) <= 1e-9 * std::fabs(nearest))
            return own(PyLong_FromDouble(nearest));
    }
    return own(PyNumber_Long(product.ptr()));
}

Py_ssize_t as_count(py::handle number) {
    const Py_ssize_t count = PyLong_AsSsize_t(number.ptr());
    if (count == -1 && PyErr_Occurred()) morvane::rethrow();
    return count;
}

py::object parse_user_policy_schedule(const Args& a) {
    py::handle module = a.module();
    py::handle schedule_epoch = a.arg("schedule_epoch");
    py::handle multiplier = a.arg("multiplier");
    const py::int_ one(1);

    // Every entry's length and vector first, then the list.
    py::list lengths, vectors;
    for (py::handle entry : py::object(a.arg("policy")["schedule"])) {
        py::object start = entry.attr("get")("start_epoch", 0);
        py::object end = entry.attr("get")("end_epoch", schedule_epoch);
        py::object config = entry["config"];
        py::list vector;
        for (py::handle setting : config) {
            vector.append(setting["prob"]);
            vector.append(setting["magtitude"]);
        }
        lengths.append(own(PyNumber_Add(
            own(PyNumber_Subtract(end.ptr(), start.ptr())).ptr(), one.ptr())));
        vectors.append(vector);
    }

    py::list epochs;
    for (size_t i = 0; i < py::len(lengths); ++i) {
        py::object times = whole(own(PyNumber_Multiply(py::object(lengths[i]).ptr(),
                                                       multiplier.ptr())));
        py::object vector = vectors[i];
        for (Py_ssize_t k = 0, n = as_count(times); k < n; ++k) epochs.append(vector);
    }

    py::object product = own(PyNumber_Multiply(schedule_epoch.ptr(), multiplier.ptr()));
    py::object target = whole(product);
    py::object missing = own(PyNumber_Subtract(target.ptr(), py::int_(py::len(epochs)).ptr()));
    if (morvane::ok(PyObject_RichCompareBool(missing.ptr(), py::int_(0).ptr(), Py_GT))) {
        morvane::log(module, "debug",
                     py::str("len: {}, remaining: {}").format(py::len(epochs), product));
        py::object last = vectors[py::int_(-1)];
        for (Py_ssize_t k = 0, n = as_count(missing); k < n; ++k) epochs.append(last);
    }
    morvane::log(module, "debug", py::str("final len {}").format(py::len(epochs)));
    return std::move(epochs);
}

py::object parse_user_policy(const Args& a) {
    py::handle module = a.module();
    py::handle policy = a.arg("policy");
    py::handle train_epochs = a.arg("train_epochs");

    py::object result;
    if (morvane::eq(policy["morvane_mode"], py::str("PBA"))) {
        if (!morvane::ok(PySequence_Contains(policy.ptr(), py::str("schedule").ptr())))
            morvane::raise(PyExc_NotImplementedError);
        py::object schedule_epoch = policy["schedule_epoch"];
        py::object multiplier = py::int_(1);
        if (!train_epochs.is_none())
            multiplier = own(PyNumber_TrueDivide(own(PyNumber_Float(train_epochs.ptr())).ptr(),
                                                 schedule_epoch.ptr()));
        result = global(module, "parse_user_policy_schedule")(policy, schedule_epoch, multiplier);
    } else if (morvane::eq(policy["morvane_mode"], py::str("FastAA"))) {
        result = policy["schedule"];
    } else {
        morvane::raise(PyExc_NotImplementedError);
    }
    policy["hp_policy"] = result;
    return py::reinterpret_borrow<py::object>(policy);
}

}  // namespace

void def_expansion(morvane::Module& m) {
    m.def("parse_user_policy_schedule", parse_user_policy_schedule,
          {"policy", "schedule_epoch", {"multiplier", py::int_(1)}},
          "Expand the schedule of a parsed PBA document into one policy vector per epoch.");
    m.def("parse_user_policy", parse_user_policy, {"policy", {"train_epochs", py::none()}},
          "Store the per-epoch policy list (PBA) or the schedule (FastAA) under hp_policy "
          "of a parsed user-policy document; return the document.");
}

}  // namespace policy_tools
