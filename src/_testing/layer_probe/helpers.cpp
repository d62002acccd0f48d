// The layer's small services as a function body uses them: globals read by
// interned name, dict reads, unpacking, the collector pause and failures
// raised from C++.
#include "layer_probe.hpp"

namespace layer_probe {

namespace {

using morvane::Args;

const morvane::Name setting{"SETTING"}, counter{"COUNTER"};

py::object read_setting(const Args& a) { return morvane::global(a.module(), setting); }

py::object setting_or_default(const Args& a) {
    return morvane::global_or(a.module(), setting, py::str("default"));
}

// global COUNTER; COUNTER += 1; return COUNTER
py::object bump(const Args& a) {
    py::object value = morvane::global(a.module(), counter);
    value = morvane::iadd(value, py::int_(1));
    morvane::set_global(a.module(), counter, value);
    return value;
}

py::object item_of(const Args& a) { return morvane::item(a.arg("mapping"), a.arg("key")); }

py::object three(const Args& a) {
    auto [x, y, z] = morvane::unpack<3>(a.arg("value"));
    return py::make_tuple(x, y, z);
}

// The items of an iterable, each through `f`, in a list.
py::object mapped(const Args& a) {
    py::list out;
    py::handle f = a.arg("f");
    morvane::for_each(a.arg("iterable"), [&](py::handle item) { out.append(f(item)); });
    return std::move(out);
}

// (whether the collector runs inside, callback())
py::object paused(const Args& a) {
    morvane::CollectorPause pause;
    py::object running = py::module_::import("gc").attr("isenabled")();
    return py::make_tuple(running, a.arg("callback")());
}

// The extension rule on the str `path` itself, and on the same characters
// read in the middle of a longer text ("a.b" + path + ".c/d"), which the
// rule must not look beyond.
py::object lacks_extension(const Args& a) {
    PyObject* path = a.arg("path").ptr();
    if (!PyUnicode_Check(path)) morvane::raise(PyExc_TypeError, "path must be a str");
    const bool whole = morvane::lacks_extension(path);
    py::object framed = morvane::own(PyUnicode_FromFormat("a.b%U.c/d", path));
    const Py_ssize_t b = 3, e = 3 + PyUnicode_GET_LENGTH(path);
    const bool inside = morvane::with_chars(
        framed.ptr(), [&](auto d) { return morvane::lacks_extension(d, b, e); });
    return py::make_tuple(whole, inside);
}

py::object fail(const Args& a) {
    throw morvane::Error(PyExc_ValueError, morvane::str(a.arg("message")));
}

}  // namespace

void def_helpers(morvane::Module& m) {
    m.set("COUNTER", py::int_(0));
    m.def("read_setting", read_setting, {});
    m.def("setting_or_default", setting_or_default, {});
    m.def("bump", bump, {});
    m.def("item_of", item_of, {"mapping", "key"});
    m.def("three", three, {"value"});
    m.def("mapped", mapped, {"f", "iterable"});
    m.def("paused", paused, {"callback"});
    m.def("fail", fail, {"message"});
    m.def("lacks_extension", lacks_extension, {"path"});
}

}  // namespace layer_probe
