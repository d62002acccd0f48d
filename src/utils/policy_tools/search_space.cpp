// Search-space preparation: operator entries, repetition, the initial
// policy vector and the PBA index vector.
#include "policy_tools.hpp"

namespace policy_tools {

namespace {

namespace py = pybind11;
using morvane::Args;
using morvane::eq;
using morvane::global;
using morvane::own;
using morvane::truth;

// 0, 0.1, ..., 0.9, 1: the ends as ints so a JSON text shows 0 and 1.
// k / 10.0 is the double the literal of that tenth denotes.
py::list default_values() {
    // Ascending and eleven long, so a value's index is ten times the value: 0.3 sits at index 3
    // and 1 at index 10.
    py::list values;
    values.append(py::int_(0));
    for (int k = 1; k < 10; ++k) values.append(py::float_(k / 10.0));
    values.append(py::int_(1));
    return values;
}

// Builds a new dict and a new list on each call, so the prob and magtitude specs of an entry share
// nothing and a change to one cannot reach the other.
py::dict choice_spec() {
    py::dict spec;
    spec["htype"] = py::str("choice");
    spec["value"] = default_values();
    return spec;
}

py::dict entry_from_name(py::handle name) {
    py::dict entry;
    entry["name"] = name;
    entry["prob"] = choice_spec();
    entry["magtitude"] = choice_spec();
    return entry;
}

py::object deepcopy(py::handle module, py::handle value) {
    return global(module, "copy").attr("deepcopy")(value);
}

// Sorts the caller's value list in place, and only for htype "choice"; other kinds keep their
// order. Indexes taken by locate_policy_value count positions in the list as it stands after this
// sort.
void sort_if_choice(py::handle entry, const char* key) {
    py::object spec = entry[key];
    if (eq(spec["htype"], py::str("choice"))) spec["value"].attr("sort")();
}

// Works in the caller's own list: a dict element stays and has its choice lists sorted, while
// another element is replaced by a default entry of that name. The second item returned is that
// same list, not a copy. An empty list fails the first assertion, so there is at least one
// operator.
py::object convert_operator_space(py::handle module, py::handle operator_space) {
    MORVANE_ASSERT(truth(operator_space));
    MORVANE_ASSERT(PyList_Check(operator_space.ptr()));
    py::list names;
    const Py_ssize_t count = PyObject_Length(operator_space.ptr());  // taken once
    if (count < 0) morvane::rethrow();
    for (Py_ssize_t i = 0; i < count; ++i) {
        py::object index = py::int_(i);
        py::object element = operator_space[index];
        if (PyDict_Check(element.ptr())) {
            names.append(element["name"]);
            sort_if_choice(element, "prob");
            sort_if_choice(element, "magtitude");
        } else {
            // The names list gets a deep copy while the new entry keeps the element itself, so the
            // two results share no mutable object.
            names.append(deepcopy(module, element));
            operator_space[index] = entry_from_name(element);
        }
    }
    return py::make_tuple(names, operator_space);
}

py::object convert_operator_space_fn(const Args& a) {
    return convert_operator_space(a.module(), a.arg("operator_space"));
}

// A policy vector holds two values per operator, prob at 2*i and magtitude at 2*i + 1, and the
// result has the same layout. Over one default entry, [0.3, 1.0] becomes [3, 10], as Python's
// list.index compares by equality and 1.0 equals the int 1. A value missing from the list raises
// ValueError.
py::object locate_policy_value(py::handle hp_policy, py::handle operator_space) {
    py::list index_vector;
    Py_ssize_t i = 0;
    for (py::handle entry : operator_space) {
        py::object p = hp_policy[py::int_(2 * i)];
        py::object m = hp_policy[py::int_(2 * i + 1)];
        py::object prob_values = entry["prob"]["value"];
        py::object magtitude_values = entry["magtitude"]["value"];
        index_vector.append(prob_values.attr("index")(p));
        index_vector.append(magtitude_values.attr("index")(m));
        ++i;
    }
    return index_vector;
}

py::object locate_policy_value_fn(const Args& a) {
    return locate_policy_value(a.arg("hp_policy"), a.arg("operator_space"));
}

// Changes proto step by step and returns the same object, so an error raised midway leaves the
// earlier changes in it. The order matters: entries are normalised before they are repeated, and
// the vector is sized from the repeated names.
py::object automl_proto_analyze(const Args& a) {
    py::handle module = a.module();
    py::handle proto = a.arg("proto");
    py::handle run_mode = a.arg("run_mode");

    py::tuple converted = convert_operator_space(module, proto["operator_space"]);
    proto["operators"] = converted[0];
    proto["operator_space"] = converted[1];
    py::object names = proto["operators"];

    // The count serves as a range() bound: ints and objects with __index__.
    py::object repeat = morvane::to_index(proto.attr("get")("operators_repeat", 1));
    // -1 is also a legal count, so only a pending Python error tells a failed conversion apart.
    const Py_ssize_t times = PyLong_AsSsize_t(repeat.ptr());
    if (times == -1 && PyErr_Occurred()) morvane::rethrow();
    py::list repeated_names, repeated_space;
    // Copies afresh in each round, so no two repetitions share an entry. Two operators with a
    // repeat of 3 give six names and six entries in the order a, b, a, b, a, b; a count of 0 or
    // less gives empty lists.
    for (Py_ssize_t b = 0; b < times; ++b) {
        repeated_names.attr("extend")(deepcopy(module, names));
        repeated_space.attr("extend")(deepcopy(module, proto["operator_space"]));
    }
    proto["operators"] = repeated_names;
    proto["operator_space"] = repeated_space;
    // The lists now contain the repetition, so the count goes back to 1; otherwise preparing the
    // same proto again would multiply them once more.
    proto["operators_repeat"] = py::int_(1);

    py::object local_init = proto.attr("get")("local_init", true);
    if (morvane::ne(run_mode, py::str("ray"))) {
        MORVANE_ASSERT_MSG(!truth(local_init),
                           py::str("run_mode:{} must not use local policy init").format(run_mode));
    }
    // Beyond this point run_mode equals "ray" and local_init is truthy.
    if (!truth(local_init)) morvane::raise(PyExc_NotImplementedError);

    const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(repeated_names));
    py::list initial;
    if (truth(proto.attr("get")("static_init", false))) {
        py::object value = morvane::to_int(proto.attr("get")("policy_init_value", 5));
        // The vector is built in whole tenths and scaled below, so the default 5 ends up as 0.5 in
        // each position.
        for (Py_ssize_t i = 0; i < 2 * n; ++i) initial.append(value);
    } else {
        // One draw per position from NumPy's global generator, so a seed set
        // by the caller reproduces the vector.
        py::object randint = global(module, "np").attr("random").attr("randint");
        // randint leaves out its upper bound, so draws run from 0 to 10 and cover the eleven
        // default values.
        for (Py_ssize_t i = 0; i < 2 * n; ++i) initial.append(randint(0, 11));
    }
    proto["hp_policy"] = initial;

    py::object np = global(module, "np");
    // Dividing float64 values by 10.0 yields the same doubles as k / 10.0 in default_values, which
    // the equality search in locate_policy_value relies on.
    py::object as_float = np.attr("array")(proto["hp_policy"]).attr("astype")(np.attr("float64"));
    py::object tenths = morvane::truediv(as_float, py::float_(10.0));
    proto["hp_policy"] = own(PySequence_List(tenths.ptr()));

    // Needs each value of the vector in its entry's value list, so an entry with a list of its own
    // must contain whatever tenth was drawn or set for it.
    if (eq(proto["morvane_mode"], py::str("PBA"))) {
        proto["hp_policy_index"] = locate_policy_value(proto["hp_policy"], proto["operator_space"]);
    }
    return py::reinterpret_borrow<py::object>(proto);
}

}  // namespace

void def_search_space(morvane::Module& m) {
    m.def("convert_operator_space", convert_operator_space_fn, {"operator_space", "/"},
          "Normalise an operator list into operator entries, in place; return the names "
          "list and the list.");
    m.def("automl_proto_analyze", automl_proto_analyze, {"proto", {"run_mode", py::str("ray")}},
          "Prepare the search-space section in place: entries, repetition, initial policy "
          "and, for PBA, its index vector.");
    m.def("locate_policy_value", locate_policy_value_fn, {"hp_policy", "operator_space"},
          "Return the index vector of a policy vector over the given operator entries.");
}

}  // namespace policy_tools
