// Factories whose every call makes a new function carrying its own values,
// as a nested def does.
#include "layer_probe.hpp"

namespace layer_probe {

namespace {

using morvane::Args;

// def scale(x, times=1): return x * factor * times + offset
py::object scale(const Args& a) {
    py::object product = morvane::mul(a.arg("x"), a.captured("factor"));
    product = morvane::mul(product, a.arg("times"));
    return morvane::add(product, a.captured("offset"));
}

py::object make_scaler(const Args& a) {
    return morvane::make_closure(a, "scale", scale, {"x", {"times", py::int_(1)}},
                                 {{"factor", py::reinterpret_borrow<py::object>(a.arg("factor"))},
                                  {"offset", py::reinterpret_borrow<py::object>(a.arg("offset"))}},
                                 "x scaled by the factor, moved by the offset.");
}

py::object get(const Args& a) { return py::reinterpret_borrow<py::object>(a.captured("value")); }

py::object make_holder(const Args& a) {
    return morvane::make_closure(a, "get", get, {},
                                 {{"value", py::reinterpret_borrow<py::object>(a.arg("value"))}});
}

}  // namespace

void def_closures(morvane::Module& m) {
    m.def("make_scaler", make_scaler, {"factor", "*", {"offset", py::int_(0)}});
    m.def("make_holder", make_holder, {"value"});
}

}  // namespace layer_probe
