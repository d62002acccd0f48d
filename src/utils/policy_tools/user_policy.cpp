// The user-policy document: the PBA form laid out from a trial's exploit log,
// the FastAA form wrapped around a schedule the caller holds. The text is
// Python's json.dumps with four-space indentation, non-ASCII kept.
#include "policy_tools.hpp"

namespace policy_tools {

namespace {

using morvane::Args;
using morvane::global;

py::object dumps(py::handle module, py::handle doc) {
    return global(module, "json")
        .attr("dumps")(doc, py::arg("indent") = 4, py::arg("ensure_ascii") = false);
}

// Takes the segments from the parsed log, and the operators and task settings from the old_config
// of its first record, so the log must hold at least one record. The caller's schedule_epoch goes
// both to parse_log and into the document.
py::object pba_convert_user_policy(const Args& a) {
    py::handle module = a.module();
    py::handle best_trial_num = a.arg("best_trial_num");
    py::handle res_txt = a.arg("res_txt");
    py::handle schedule_epoch = a.arg("schedule_epoch");
    py::object task_type = py::reinterpret_borrow<py::object>(a.arg("task_type"));
    py::handle algo_name = a.arg("algo_name");

    // The truth test comes first, so None or an empty path fails the assertion without reaching
    // os.path.isfile.
    MORVANE_ASSERT_MSG(morvane::truth(res_txt) && is_file(module, res_txt),
                       py::str("txt:{} is not exist").format(res_txt));
    auto [policy, records] = unpack2(global(module, "parse_log")(res_txt, schedule_epoch));
    py::object first = records[py::int_(0)];
    py::object old_config = first.attr("old_config");
    py::object task_config = old_config["task_config"];
    // A task_type found in the logged configuration wins over the argument, which serves only as
    // the fallback.
    if (morvane::ok(PySequence_Contains(task_config.ptr(), py::str("task_type").ptr())))
        task_type = task_config["task_type"];
    py::object operators = old_config["search_space"]["operators"];
    morvane::print(py::str("policy:{}").format(policy));

    py::list schedule;
    py::object start = py::int_(0);
    const py::int_ one(1);
    for (py::handle segment : policy) {
        auto [epochs, vector] = unpack2(segment);
        // Both epoch bounds are inclusive, hence the minus one. Segments of 3 and 2 epochs become
        // 0 to 2 and 3 to 4.
        py::object end = morvane::sub(morvane::add(start, epochs), one);
        py::list config;
        Py_ssize_t i = 0;
        // Operator i takes items 2*i and 2*i + 1 of the segment's vector, the layout
        // automl_proto_analyze gives hp_policy. The vector therefore needs at least two values per
        // operator, in the order of `operators`.
        for (py::handle name : operators) {
            py::dict setting;
            setting["name"] = name;
            setting["prob"] = vector[py::int_(2 * i)];
            setting["magtitude"] = vector[py::int_(2 * i + 1)];
            config.append(setting);
            ++i;
        }
        py::dict entry;
        entry["start_epoch"] = start;
        entry["end_epoch"] = end;
        entry["config"] = config;
        schedule.append(entry);
        // Equals end + 1, so segments follow one another without gap or overlap.
        start = morvane::add(start, epochs);
    }

    // Dicts keep insertion order and dumps does not sort keys, so the order of these assignments
    // is the order of keys in the text.
    py::dict doc;
    doc["morvane_mode"] = algo_name;
    doc["schedule"] = schedule;
    doc["operators"] = operators;
    doc["schedule_epoch"] = schedule_epoch;
    doc["best_trial_num"] = best_trial_num;
    doc["task_type"] = task_type;
    return dumps(module, doc);
}

// Reads no log and puts the caller's schedule in as it is, without checking its shape. Unlike the
// PBA form, the document has no schedule_epoch or best_trial_num key.
py::object fastaa_convert_user_policy(const Args& a) {
    py::dict doc;
    doc["morvane_mode"] = a.arg("algo_name");
    doc["schedule"] = a.arg("user_policy");
    doc["operators"] = a.arg("operators");
    doc["task_type"] = a.arg("task_type");
    return dumps(a.module(), doc);
}

}  // namespace

void def_user_policy(morvane::Module& m) {
    m.def("pba_convert_user_policy", pba_convert_user_policy,
          {"best_trial_num",
           "res_txt",
           "schedule_epoch",
           {"task_type", py::str("classifier")},
           {"algo_name", py::str("PBA")}},
          "Build the PBA user-policy document from a trial's exploit log; return its JSON text.");
    m.def("fastaa_convert_user_policy", fastaa_convert_user_policy,
          {"operators",
           "user_policy",
           {"task_type", py::str("classifier")},
           {"algo_name", py::str("FastAA")}},
          "Wrap a FastAA schedule into the user-policy document; return its JSON text.");
}

}  // namespace policy_tools
