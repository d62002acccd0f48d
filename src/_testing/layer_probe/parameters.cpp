// Parameter lists of every shape a `def` can have; each function returns
// what it was bound to, read by name.
#include "layer_probe.hpp"

namespace layer_probe {

namespace {

using morvane::Args;

// The bound values in the order the names are given.
py::object bound(const Args& a, std::initializer_list<const char*> names) {
    py::tuple values(names.size());
    size_t i = 0;
    for (const char* name : names) values[i++] = a.arg(name);
    return std::move(values);
}

py::object keywords(const Args& a) { return bound(a, {"a", "b", "c", "d"}); }
py::object star(const Args& a) { return bound(a, {"a", "args", "c", "kwargs"}); }
py::object only_kwargs(const Args& a) { return bound(a, {"kwargs"}); }
py::object keyword_only(const Args& a) { return bound(a, {"p", "always_apply"}); }
py::object positional_defaults(const Args& a) { return bound(a, {"a", "b", "rest"}); }
py::object one(const Args& a) { return bound(a, {"value"}); }
py::object single(const Args& a) { return bound(a, {"value"}); }

}  // namespace

void def_parameters(morvane::Module& m) {
    m.def("keywords", keywords, {"a", {"b", py::int_(2)}, "*", "c", {"d", py::int_(4)}});
    m.def("star", star, {"a", "*args", {"c", py::int_(3)}, "**kwargs"},
          "Positions, the rest of them, a keyword-only parameter and the other keywords.");
    m.def("only_kwargs", only_kwargs, {"**kwargs"});
    m.def("keyword_only", keyword_only,
          {"*", {"p", py::float_(0.5)}, {"always_apply", py::bool_(false)}});
    m.def("positional_defaults", positional_defaults,
          {{"a", py::none()}, {"b", py::str("x")}, "**rest"});
    m.def("one", one, {"value", "/"});
    m.def("single", single, {"value"});
}

}  // namespace layer_probe
