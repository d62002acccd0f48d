// Per-epoch expansion of a parsed user-policy document: one policy vector per
// training epoch, each schedule entry stretched or shrunk by the multiplier.
#include <algorithm>
#include <cmath>
#include <vector>
#ifdef __linux__
#include <sys/sysinfo.h>
#endif

#include "policy_tools.hpp"

namespace policy_tools {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

// int(product), except that a float product within 1e-9 (relative) of a whole
// number counts as that number: 50 * (29 / 50) must give 29 epochs, not 28.
py::object whole(py::handle product) {
    // Only floats need the tolerance. 50 * (29 / 50) comes out just under 29, so nearest is 29 and
    // the gap is far below 2.9e-8: the count is 29. With 2.5, nearest is 3 and the gap 0.5, so it
    // falls through to to_int and gives 2.
    if (PyFloat_Check(product.ptr())) {
        const double value = PyFloat_AS_DOUBLE(product.ptr());
        const double nearest = std::round(value);
        // NaN and infinities have no nearest whole number, and a nearest of 0 would leave a
        // relative tolerance of zero; both go to to_int.
        if (std::isfinite(value) && nearest != 0.0 &&
            std::fabs(value - nearest) <= 1e-9 * std::fabs(nearest))
            return own(PyLong_FromDouble(nearest));
    }
    return morvane::to_int(product);
}

Py_ssize_t as_count(py::handle number) {
    const Py_ssize_t count = PyLong_AsSsize_t(number.ptr());
    // -1 is also a valid conversion result, so only a pending Python error marks a failure.
    if (count == -1 && PyErr_Occurred()) morvane::rethrow();
    return count;
}

bool positive(py::handle number) { return morvane::gt(number, py::int_(0)); }

// The length of a list of `count` references, or MemoryError when no list
// that long fits in this machine's memory (its RAM and swap together).
Py_ssize_t list_length(py::handle count) {
    // An int beyond long long sets overflow and returns -1 without a Python error, so it passes
    // the next check and is refused further down.
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) morvane::rethrow();
    // This limit stands when the machine's memory cannot be read.
    unsigned long long memory = static_cast<unsigned long long>(PY_SSIZE_T_MAX);
#ifdef __linux__
    struct sysinfo info;
    if (sysinfo(&info) == 0)
        memory = std::min<unsigned long long>(
            memory,
            (static_cast<unsigned long long>(info.totalram) + info.totalswap) * info.mem_unit);
#endif
    // Dividing the memory keeps the comparison from overflowing. Only the list's pointers count,
    // since repeated epochs share one vector: with 16 GiB and 8-byte pointers the limit is 2^31
    // entries. The cast relies on n not being negative, which holds because the caller passes a
    // sum of positive counts or a larger target.
    if (overflow || static_cast<unsigned long long>(n) > memory / sizeof(PyObject*)) {
        PyErr_Format(PyExc_MemoryError,
                     "the schedule expands to %S policy vectors, more than this machine's "
                     "memory can hold",
                     count.ptr());
        morvane::rethrow();
    }
    return static_cast<Py_ssize_t>(n);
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
        // The vector is flat, probability and magnitude alternating in config order: two settings
        // give [p0, m0, p1, m1].
        py::list vector;
        for (py::handle setting : config) {
            vector.append(setting["prob"]);
            vector.append(setting["magtitude"]);
        }
        // Both ends are inclusive: epochs 0 to 4 make 5 vectors.
        lengths.append(morvane::add(morvane::sub(end, start), one));
        vectors.append(vector);
    }

    // Every count before the list: a schedule that expands beyond what the
    // machine can hold fails at once instead of growing into it.
    std::vector<py::object> counts;
    py::object contributed = py::int_(0);
    // Each entry is rounded on its own, so the sum can miss the target: two entries of 5 epochs at
    // multiplier 0.5 give 2 + 2 = 4, while a schedule_epoch of 10 asks for 5. Zero and negative
    // counts add nothing.
    for (size_t i = 0; i < py::len(lengths); ++i) {
        counts.push_back(whole(morvane::mul(py::object(lengths[i]), multiplier)));
        if (positive(counts.back())) contributed = morvane::add(contributed, counts.back());
    }
    py::object product = morvane::mul(schedule_epoch, multiplier);
    py::object target = whole(product);
    py::object missing = morvane::sub(target, contributed);
    py::object last, length = contributed;
    // A shortfall is filled with the last entry's vector; a sum at or above the target is kept
    // untrimmed. An empty schedule with a positive target has no last entry, so the lookup raises
    // IndexError.
    if (positive(missing)) {
        morvane::log(module, "debug",
                     py::str("len: {}, remaining: {}").format(contributed, product));
        last = vectors[py::int_(-1)];
        length = target;
    }

    // The new list starts with null slots, so no Python code may see it until the puts below have
    // filled exactly `length` of them.
    py::object epochs = own(PyList_New(list_length(length)));
    Py_ssize_t at = 0;
    // PyList_SET_ITEM takes over a reference, hence the inc_ref for each slot. The slots of one
    // entry hold the same vector object, so changing it in place shows in all of them.
    auto put = [&](py::handle vector, Py_ssize_t times) {
        for (Py_ssize_t k = 0; k < times; ++k, ++at)
            PyList_SET_ITEM(epochs.ptr(), at, vector.inc_ref().ptr());
    };
    for (size_t i = 0; i < counts.size(); ++i)
        if (positive(counts[i])) put(py::object(vectors[i]), as_count(counts[i]));
    // `last` stays null unless there was a shortfall.
    if (last) put(last, as_count(missing));
    morvane::log(module, "debug", py::str("final len {}").format(py::len(epochs)));
    return epochs;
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
        // Training for 29 epochs on a schedule of 50 gives the multiplier 0.58, which the
        // expansion turns back into a target of 29.
        if (!train_epochs.is_none())
            multiplier = morvane::truediv(morvane::to_float(train_epochs), schedule_epoch);
        result = global(module, "parse_user_policy_schedule")(policy, schedule_epoch, multiplier);
    } else if (morvane::eq(policy["morvane_mode"], py::str("FastAA"))) {
        // A FastAA schedule is stored unexpanded; train_epochs plays no part.
        result = policy["schedule"];
    } else {
        morvane::raise(PyExc_NotImplementedError);
    }
    // The caller's own document is changed, and only after the branches above have succeeded, so a
    // refused mode leaves it without a new hp_policy.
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
