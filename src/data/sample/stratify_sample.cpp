// stratify_sample and the single-label stratified draw: each class keeps its
// share of the rows; classes of one or two rows are left out of a split.
#include "sample.hpp"

namespace sample {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

// Both samplers are looked up in the module's globals at each call, so a name rebound there takes
// effect here.
py::object stratify_sample(const Args& a) {
    py::handle module = a.module();
    py::handle df = a.arg("df"), train_type = a.arg("train_type");
    if (morvane::eq(train_type, py::str("single_label"))) {
        // This sampler takes its maximum before the per-class number, unlike the multi-label one,
        // hence the ratio by keyword. sample_min_num plays no part in this branch.
        return global(module, "_single_label_stratify_sample")(
            df, a.arg("sample_max_num"), a.arg("sample_nmu_each_class"),
            py::arg("sample_ratio") = a.arg("sample_ratio"));
    }
    if (morvane::eq(train_type, py::str("multi_labels"))) {
        // The maximum is always handed on, so this path has a default cap of 1000 rows and not the
        // callee's own 300. The per-class number is not used.
        return global(module, "_multi_label_stratify_sample")(
            df, a.arg("sample_ratio"), a.arg("sample_min_num"), a.arg("sample_max_num"));
    }
    MORVANE_ASSERT_MSG(false, py::str("train_type:{} is not exist").format(train_type));
    // Without assertion checks no table was chosen.
    morvane::unbound_local("sample_df");
}

py::object single_label_stratify_sample(const Args& a) {
    py::handle module = a.module();
    py::handle df = a.arg("df");
    py::object sample_ratio = py::reinterpret_borrow<py::object>(a.arg("sample_ratio"));
    const py::int_ one(1);
    MORVANE_ASSERT(!morvane::gt(sample_ratio, one));
    const py::str cls("class");

    py::object kept = py::reinterpret_borrow<py::object>(df);
    // Rare classes go only when a split may follow; a ratio of 1 keeps them. Ratio 0 also enters
    // here, since its real value is worked out further down.
    if (morvane::lt(sample_ratio, one)) {
        py::object column = df[cls];
        py::object counts = column.attr("value_counts")();
        // Comparing the counts gives a mask over classes, whose index then selects rows. Counts of
        // a:5, b:2, c:3 leave a and c, and every row of b is dropped.
        py::object frequent = counts[morvane::compare(counts, py::int_(2), Py_GT)];
        kept = df[column.attr("isin")(frequent.attr("index"))];
    }
    py::object class_num = row_count(kept[cls].attr("value_counts")());
    py::object per_class = morvane::mul(class_num, a.arg("sample_nmu_each_class"));
    py::object train_num = row_count(kept);
    // Used only for ratio 0. Four classes at 100 each ask for 400 rows; a table of 350 rows lowers
    // that to 350, and a maximum of 300 would lower it to 300.
    py::object sample_num = global(module, "min")(train_num, per_class, a.arg("sample_max_num"));

    // Has to come before the division by train_num below. The table returned is df as it was
    // passed, not the filtered one.
    if (morvane::eq(train_num, py::int_(0))) {
        morvane::log(module, "info", py::str("sample_num:{}, train_num:{}").format(0, 0));
        return py::reinterpret_borrow<py::object>(df);
    }
    // With 400 rows wanted out of 5000 the ratio becomes 0.08. When the wanted number reaches the
    // whole table it is 1.0, and the split below is skipped.
    if (morvane::eq(sample_ratio, py::int_(0)))
        sample_ratio = morvane::truediv(sample_num, train_num);

    py::object result = kept;
    if (morvane::lt(sample_ratio, py::float_(1.0))) {
        py::dict keywords;
        // A proportion here, not a row count as in random_sample, so train_test_split does the
        // rounding to whole rows.
        keywords["train_size"] = sample_ratio;
        // Taken from the filtered table, because the labels must match row for row the table being
        // split.
        keywords["stratify"] = kept[cls];
        result = first_split(module, kept, keywords);
    }
    morvane::log(module, "info",
                 py::str("sample_num:{}, train_num:{}, sample_ratio:{}")
                     .format(row_count(result), train_num, sample_ratio));
    return result;
}

}  // namespace

void def_stratify_sample(morvane::Module& m) {
    m.def("stratify_sample", stratify_sample,
          {"df",
           {"sample_ratio", py::float_(0.1)},
           {"sample_min_num", py::int_(100)},
           {"sample_max_num", py::int_(1000)},
           {"sample_nmu_each_class", py::int_(100)},
           {"train_type", py::str("single_label")}},
          "Stratified rows of df for a single-label table, random rows for a "
          "multi-label one (train_type \"multi_labels\").");
    // The ratio defaults to 0 here but to 0.1 in stratify_sample, so a caller coming through that
    // function gets the per-class number only by passing 0 explicitly.
    m.def("_single_label_stratify_sample", single_label_stratify_sample,
          {"df",
           {"sample_max_num", py::int_(1000)},
           {"sample_nmu_each_class", py::int_(100)},
           {"sample_ratio", py::int_(0)}},
          "Rows of df's classes of more than two rows, each class keeping its share; "
          "sample_ratio 0 takes sample_nmu_each_class per class, at most sample_max_num.");
}

}  // namespace sample
