// precision_recall_one_class: ranks one label column by score, builds its
// precision and recall and hands them to voc_ap.
//
// Natively for one-dimensional arrays of equal length with float64, float32,
// float16, integer or boolean scores and labels; NumPy's way for other
// dtypes (longdouble, complex, object, ...), for an empty column (NumPy's
// IndexError) and when a host has rebound kEps to something other than a
// float. Columns of different
// lengths, or not one-dimensional, are refused with ValueError where NumPy
// would rank only part of them; NumPy's own error is kept where it raises
// one.
#include "tagging_metric.hpp"

namespace tagging_metric {

namespace {

using morvane::Args;

// Long columns are ranked with the interpreter lock released. A column of
// 4096 rows takes about 0.4 ms on one core (measured; 0.13 ms at 1024),
// so from there the release and the re-acquisition, a few microseconds,
// cost around 1% and other Python threads get the time back; the many
// short calls of a loop over small columns keep the lock.
constexpr size_t kReleaseFrom = 4096;

// The recall as NumPy types it for labels of that kind: float32 or float16
// for such labels (the values are exact in either), float64 otherwise.
py::object recall_array(py::handle module, Elem labels, const std::vector<double>& recall) {
    py::object array = morvane::float64_array(recall);
    if (labels != Elem::single && labels != Elem::half) return array;
    py::object np = morvane::global(module, "np");
    return array.attr("astype")(np.attr(labels == Elem::single ? "float32" : "float16"));
}

py::object precision_recall_one_class(const Args& a) {
    py::handle module = a.module();
    py::handle y_true = a.arg("y_true");
    py::handle y_score = a.arg("y_score");
    py::handle distinct_threshold = a.arg("distinct_threshold");
    const morvane::ArrayInfo true_info = morvane::array_info(y_true);
    const morvane::ArrayInfo score_info = morvane::array_info(y_score);

    const std::optional<Elem> labels_as = label_elem(true_info);
    const std::optional<Elem> scores_as = score_elem(score_info);
    const std::optional<double> eps = eps_now(module);
    if (true_info.plain_ndarray && score_info.plain_ndarray && labels_as && scores_as && eps &&
        well_formed(true_info, score_info) && score_info.shape[0] > 0) {
        const bool every_sample = morvane::eq(distinct_threshold, py::bool_(false));
        const bool own_ap = global_is(module, voc_ap_name, own_voc_ap);
        const size_t bufsize = bufsize_now(module);
        const size_t n = static_cast<size_t>(score_info.shape[0]);
        std::unique_ptr<morvane::ArrayData> scores = read_elem(y_score, *scores_as);
        std::unique_ptr<morvane::ArrayData> labels = read_elem(y_true, *labels_as);
        Scratch scratch;
        double ap = 0.0;
        bool clean = false;
        auto compute = [&] {
            FloatFlags flags;
            ranked_curve(column_of(*scores, *scores_as, 0, 1), column_of(*labels, *labels_as, 0, 1),
                         n, every_sample, *eps, scratch);
            if (own_ap)
                ap = all_point_ap(scratch.recall.data(), scratch.precision.data(),
                                  scratch.recall.size(), bufsize, scratch);
            clean = !flags.raised();
        };
        if (n >= kReleaseFrom)
            morvane::without_gil(compute);
        else
            compute();
        if (clean) {
            if (own_ap) return morvane::float64_scalar(ap);
            return morvane::global(module, "voc_ap")(
                recall_array(module, *labels_as, scratch.recall),
                morvane::float64_array(scratch.precision));
        }
        // NumPy reports something for these values: let it.
        return numpy_precision_recall(module, y_true, y_score, distinct_threshold);
    }

    py::object ap = numpy_precision_recall(module, y_true, y_score, distinct_threshold);
    refuse_mismatch("y_true", y_true, true_info, "y_score", y_score, score_info);
    return ap;
}

}  // namespace

void def_ranking(morvane::Module& m) {
    py::object f = m.def("precision_recall_one_class", precision_recall_one_class,
                         {"y_true", "y_score", {"distinct_threshold", py::bool_(true)}},
                         "All-point average precision of one label column ranked by its scores: "
                         "one operating point per distinct score, or per sample when "
                         "distinct_threshold == False.");
    own_precision_recall_one_class.remember(f);
}

}  // namespace tagging_metric
