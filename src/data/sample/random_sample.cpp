// random_sample and _multi_label_stratify_sample (the same draw): a share of
// the rows, bounded below and above, drawn by train_test_split on NumPy's
// global random state.
#include "sample.hpp"

namespace sample {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

// The bounds act on a row count, and the fraction is worked back from it. With the defaults, 5000
// rows ask for 500, the cap makes that 300, and the fraction becomes 0.06.
py::object random_sample(const Args& a) {
    py::handle module = a.module();
    py::handle df = a.arg("df"), sample_ratio = a.arg("sample_ratio");
    const py::int_ one(1);
    // A ratio of exactly 1 passes; only a larger one is refused.
    MORVANE_ASSERT(!morvane::gt(sample_ratio, one));

    py::object train_num = row_count(df);
    py::object count = morvane::to_int(morvane::mul(train_num, sample_ratio));
    py::handle sample_min_num = a.arg("sample_min_num"), sample_max_num = a.arg("sample_max_num");
    if (morvane::gt(sample_min_num, count))
        count = py::reinterpret_borrow<py::object>(sample_min_num);
    // Tested after the minimum and against the count already raised by it, so the maximum holds
    // even when the caller passes a minimum above it.
    if (morvane::lt(sample_max_num, count))
        count = py::reinterpret_borrow<py::object>(sample_max_num);
    py::object fraction = morvane::truediv(count, train_num);

    py::object kept;
    // A minimum larger than the table lands in the other branch: 50 rows at 0.1 give 5, raised to
    // 100, a fraction of 2.0, so nothing is drawn and df itself comes back.
    if (morvane::lt(fraction, py::float_(1.0))) {
        // The count itself, not the fraction: the library would floor
        // fraction * rows, which can fall one short of the count.
        py::dict keywords;
        // Must be an int: train_test_split reads an int as a number of rows and a float as a
        // proportion.
        keywords["train_size"] = morvane::to_int(count);
        kept = first_split(module, df, keywords);
    } else {
        kept = py::reinterpret_borrow<py::object>(df);
        // The log then shows 1 instead of a quotient above one such as 2.0.
        fraction = one;
    }
    morvane::log(module, "info",
                 py::str("sample_num:{}, train_num:{}, sampel_ratio:{}")
                     .format(row_count(kept), train_num, fraction));
    return kept;
}

}  // namespace

py::object row_count(py::handle table) {
    // A negative size means that Python has already set an exception, which is passed on here.
    const Py_ssize_t n = PyObject_Size(table.ptr());
    if (n < 0) morvane::rethrow();
    return py::int_(n);
}

py::object first_split(py::handle module, py::handle table, py::handle keywords) {
    py::object parts = global(module, "train_test_split")(table, **keywords);
    // One table in gives two parts out, the drawn rows and the remainder; the remainder is
    // dropped.
    return std::move(morvane::unpack(parts, 2)[0]);
}

void def_random_sample(morvane::Module& m) {
    const char* doc =
        "Rows of df drawn at random: len(df) * sample_ratio of them, at least "
        "sample_min_num and at most sample_max_num (the cap wins); df itself when "
        "that is all of it.";
    // stratify_sample passes its four arguments to the second name by position, so the order of
    // this parameter list has to stay.
    for (const char* name : {"random_sample", "_multi_label_stratify_sample"}) {
        m.def(name, random_sample,
              {"df",
               {"sample_ratio", py::float_(0.1)},
               {"sample_min_num", py::int_(100)},
               {"sample_max_num", py::int_(300)}},
              doc);
    }
}

}  // namespace sample
