// sample_data: a table through the sample policy. Classification lists are
// only sampled stratified; random sampling is the detection converter's.
#include "label_corpus.hpp"

namespace label_corpus {

namespace {

using morvane::Args;

py::object sample_data(const Args& a) {
    py::handle df = a.arg("df"), sample = a.arg("sample");
    if (sample.is_none()) return py::reinterpret_borrow<py::object>(df);
    py::object type = sample[py::str("type")];
    if (morvane::eq(type, py::str("random_sample"))) morvane::raise(PyExc_NotImplementedError);
    // A type of no known sampler is refused as well, before anything is written.
    if (!morvane::eq(type, py::str("stratify_sample"))) morvane::raise(PyExc_NotImplementedError);
    py::object max_num = sample[py::str("sample_max_num")];
    py::object min_num = sample[py::str("sample_min_num")];
    py::object nmu_each_class = sample[py::str("sample_nmu_each_class")];
    py::object ratio = sample[py::str("sample_ratio")];
    return morvane::global(a.module(), "stratify_sample")(
        df, py::arg("sample_nmu_each_class") = nmu_each_class, py::arg("sample_max_num") = max_num,
        py::arg("sample_ratio") = ratio, py::arg("sample_min_num") = min_num,
        py::arg("train_type") = a.arg("classifier_type"));
}

}  // namespace

void def_sample_data(morvane::Module& m) {
    m.def("sample_data", sample_data, {"df", "sample", "classifier_type"},
          "df sampled by the policy `sample` (stratified; None: df itself).");
}

}  // namespace label_corpus
