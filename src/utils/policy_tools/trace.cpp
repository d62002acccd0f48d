// Reward traces: for every trial with an exploit log, follow its lineage
// through the exploit steps and collect, iteration by iteration, the rewards
// of the lines produced under the lineage's policy of that time.
#include <cmath>
#include <string>

#include "policy_tools.hpp"

namespace policy_tools {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

// One iteration table per trial number: iteration -> [(hp_policy, reward)],
// every line in file order. The tuple is private to the tracing.
py::dict iteration_tables(py::handle module, py::handle work_home, py::handle cls_prefix,
                          py::handle reward_attr) {
    py::object path = global(module, "os").attr("path");
    py::object loads = global(module, "json").attr("loads");
    py::object pattern =
        path.attr("join")(work_home, py::str("{}_*/result.json").format(cls_prefix));
    py::object logs = global(module, "glob").attr("glob")(pattern);
    const py::str config("config"), search_space("search_space"), hp_policy("hp_policy"),
        training_iteration("training_iteration");

    py::dict tables;
    for (py::handle log : logs) {
        py::dict table;
        for (py::handle line : morvane::read_lines(module, log)) {
            py::object doc = loads(line);
            py::object policy = doc[config][search_space][hp_policy];
            py::object reward = doc[reward_attr];
            py::object iteration = doc[training_iteration];
            PyObject* entries = PyDict_GetItemWithError(table.ptr(), iteration.ptr());
            if (entries == nullptr) {
                if (PyErr_Occurred()) morvane::rethrow();
                py::list fresh;
                morvane::ok(PyDict_SetItem(table.ptr(), iteration.ptr(), fresh.ptr()));
                entries = fresh.ptr();
            }
            morvane::ok(PyList_Append(entries, py::make_tuple(policy, reward).ptr()));
        }
        tables[trial_number(module, log, work_home)] = table;
    }
    return tables;
}

struct Segment {
    py::object source;  // trial number whose lines make up the segment
    py::object policy;  // policy vector the lines must carry
    py::object first;
    py::object last;  // inclusive
    bool final = false;
};

class Tracer {
public:
    Tracer(py::handle module, py::dict tables) : module_(module), tables_(std::move(tables)) {}

    // Appends the segment's rows to the two columns.
    void trace(const Segment& s, py::list& iterations, py::list& rewards) {
        if (morvane::gt(s.first, s.last)) return;
        py::object table = tables_[s.source];  // KeyError with the trial number
        py::object highest = highest_iteration(s.source, table);
        const py::int_ one(1);
        for (py::object it = s.first; morvane::le(it, s.last); it = morvane::add(it, one)) {
            if (morvane::gt(it, highest)) return;
            bool matched = false;
            PyObject* entries = PyDict_GetItemWithError(table.ptr(), it.ptr());
            if (entries == nullptr && PyErr_Occurred()) morvane::rethrow();
            if (entries != nullptr) {
                // The list may grow under a comparison that runs Python code.
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries); ++i) {
                    py::object entry =
                        py::reinterpret_borrow<py::object>(PyList_GET_ITEM(entries, i));
                    PyObject* entry_policy = PyTuple_GET_ITEM(entry.ptr(), 0);
                    if (!morvane::eq(entry_policy, s.policy)) continue;
                    matched = true;
                    morvane::ok(PyList_Append(iterations.ptr(), it.ptr()));
                    morvane::ok(PyList_Append(rewards.ptr(), PyTuple_GET_ITEM(entry.ptr(), 1)));
                }
            }
            if (matched) continue;
            if (s.final) return;
            MORVANE_ASSERT_MSG(false, "trial_res_trace wrong");
        }
    }

private:
    // max() of the table's iterations, taken once per trial.
    py::object highest_iteration(py::handle number, py::handle table) {
        PyObject* known = PyDict_GetItemWithError(highest_.ptr(), number.ptr());
        if (known != nullptr) return py::reinterpret_borrow<py::object>(known);
        if (PyErr_Occurred()) morvane::rethrow();
        py::object highest = global(module_, "max")(table);
        highest_[number] = highest;
        return highest;
    }

    py::handle module_;
    py::dict tables_;
    py::dict highest_;
};

py::object as_int(py::handle record, const char* attr) {
    return morvane::to_int(record.attr(attr));
}

py::object policy_of(py::handle config) { return config["search_space"]["hp_policy"]; }

// The trace as pandas' to_csv(index=False, header=True) writes it, for the
// common case only: a plain header name, int iterations, finite float
// rewards and a local path (pandas expands "~" and opens URLs). The bytes are
// pandas' own (ints in decimal, floats as repr); a test compares them.
bool write_plain_csv(py::handle module, py::handle target, py::handle reward_attr,
                     py::handle iterations, py::handle rewards) {
    if (!PyUnicode_CheckExact(target.ptr()) || !PyUnicode_CheckExact(reward_attr.ptr()))
        return false;
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(reward_attr.ptr(), &size);
    if (name == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::string column(name, static_cast<size_t>(size));
    if (column.empty() || column == "training_iteration" ||
        column.find_first_of(",\"\r\n") != std::string::npos)
        return false;
    const char* path = PyUnicode_AsUTF8(target.ptr());
    if (path == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (path[0] == '~' || std::string(path).find("://") != std::string::npos) return false;

    std::string text = "training_iteration," + column + "\n";
    const Py_ssize_t rows = PyList_GET_SIZE(iterations.ptr());
    for (Py_ssize_t i = 0; i < rows; ++i) {
        PyObject* it = PyList_GET_ITEM(iterations.ptr(), i);
        PyObject* reward = PyList_GET_ITEM(rewards.ptr(), i);
        if (!PyLong_CheckExact(it) || !PyFloat_CheckExact(reward)) return false;
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(it, &overflow);
        if (overflow != 0) return false;
        const double value = PyFloat_AS_DOUBLE(reward);
        if (!std::isfinite(value)) return false;  // pandas writes NaN as ""
        char* repr = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (repr == nullptr) morvane::rethrow();
        text += std::to_string(number);
        text += ',';
        text += repr;
        text += '\n';
        PyMem_Free(repr);
    }
    // Opened as pandas opens it: text mode "w", UTF-8, no newline
    // translation; written whole, as the library way below.
    morvane::write_whole_utf8(module, target, text);
    return true;
}

void write_trace(py::handle module, py::handle work_home, py::handle number, py::handle reward_attr,
                 py::handle iterations, py::handle rewards) {
    py::object name = py::str("pbt_{}_result_trace.csv").format(number);
    py::object target = global(module, "os").attr("path").attr("join")(work_home, name);
    if (write_plain_csv(module, target, reward_attr, iterations, rewards)) return;
    // Always the two columns, also without rows, so the trace reads back.
    py::dict columns;
    columns["training_iteration"] = iterations;
    columns[reward_attr] = rewards;
    py::object frame = global(module, "DataFrame")(columns);
    morvane::to_csv_whole(module, frame, target,
                          py::dict(py::arg("index") = false, py::arg("header") = true));
}

py::object trace_trial_sched(const Args& a) {
    py::handle module = a.module();
    py::handle work_home = a.arg("work_home");
    py::handle reward_attr = a.arg("reward_attr");
    py::handle schedule_epoch = a.arg("schedule_epoch");

    // Every table first: a segment may take its rows from any trial.
    py::dict tables = iteration_tables(module, work_home, a.arg("cls_prefix"), reward_attr);
    Tracer tracer(module, tables);
    for (auto item : tables) {
        py::handle number = item.first;
        py::object log = exploit_log_path(module, work_home, number);
        if (!is_file(module, log)) continue;
        py::object records = unpack2(global(module, "parse_log")(log, schedule_epoch)).second;
        const Py_ssize_t n = PyObject_Length(records.ptr());
        if (n < 0) morvane::rethrow();
        // Without a record the lineage has no final segment to follow.
        if (n == 0) continue;

        py::list iterations, rewards;
        py::object next = py::int_(1);
        py::object target, new_policy;
        for (Py_ssize_t k = 0; k <= n; ++k) {
            Segment s;
            if (k < n) {
                py::object record = records[py::int_(k)];
                target = as_int(record, "target_trial_name");
                py::object clone = as_int(record, "clone_trial_name");
                as_int(record, "target_trial_epochs");  // checked, not used
                py::object clone_epochs = as_int(record, "clone_trial_epochs");
                py::object old_policy = policy_of(record.attr("old_config"));
                new_policy = policy_of(record.attr("new_config"));
                s = Segment{clone, old_policy, next, clone_epochs, false};
            } else {
                s = Segment{target, new_policy, next, morvane::to_index(schedule_epoch), true};
            }
            tracer.trace(s, iterations, rewards);
            next = morvane::add(s.last, py::int_(1));
        }
        write_trace(module, work_home, number, reward_attr, iterations, rewards);
    }
    return py::none();
}

}  // namespace

void def_trace(morvane::Module& m) {
    m.def("trace_trial_sched", trace_trial_sched, search_dir_params("schedule_epoch"),
          "Write the result trace pbt_<n>_result_trace.csv of every trial that has an "
          "exploit log: the rewards its lineage reached, iteration by iteration.");
}

}  // namespace policy_tools
