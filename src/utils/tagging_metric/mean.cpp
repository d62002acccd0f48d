// map_calculate: the mean over the label columns of their average
// precisions.
//
// Natively for two plain two-dimensional arrays of one shape (at least one
// row and one column) with the dtypes precision_recall_one_class takes
// natively (float64, float32, float16, integer, boolean), while the
// module's precision_recall_one_class and voc_ap are its own; the columns
// are independent and run on the CPUs this thread may use, with the
// interpreter lock released. Anything else is NumPy's way,
// calling the module's precision_recall_one_class once per column. Under -O
// the shape assertion is skipped; matrices of different shapes then give
// NumPy's error, or ValueError where NumPy would score part of them.
#include <algorithm>

#include "tagging_metric.hpp"

namespace tagging_metric {

namespace {

using morvane::Args;

// Below this many elements one thread does all columns. Measured: one core
// takes about 4 ms for 32,768 elements (1024 x 32), 2 ms for 16,384, while
// starting and joining 14 threads took up to 1.8 ms on a busy machine;
// below this the threads' start-up would eat most of what they can gain.
constexpr size_t kParallelFrom = 1 << 15;
// Rows per task of the column-major copy: enough that a task outweighs
// handing it out, few enough that 10,000 rows already make ten tasks.
constexpr size_t kBand = 1024;
// At most this many bytes of column-major copies at once, a bound on
// memory rather than a speed: both 100,000 x 80 float64 matrices (the
// benchmark's largest case) are copied whole, taller ones go in groups of
// columns instead of doubling the memory they take.
constexpr size_t kCopyBudget = size_t{64} << 20;

// The two matrices as the native path reads them.
struct NativeInputs {
    Elem labels_as, scores_as;
    double eps;
    size_t rows, cols;
};

// What the native path needs, when it can take these inputs: two plain
// two-dimensional arrays of one shape with at least one row and one column,
// dtypes it reads, a float kEps, and the module's own
// precision_recall_one_class and voc_ap.
std::optional<NativeInputs> native_inputs(py::handle module, const morvane::ArrayInfo& true_info,
                                          const morvane::ArrayInfo& score_info) {
    const std::optional<Elem> labels_as = label_elem(true_info);
    const std::optional<Elem> scores_as = score_elem(score_info);
    const std::optional<double> eps = eps_now(module);
    if (!true_info.plain_ndarray || !score_info.plain_ndarray ||
        true_info.shape != score_info.shape || true_info.ndim() != 2 || true_info.shape[0] == 0 ||
        true_info.shape[1] == 0 || !labels_as || !scores_as || !eps ||
        !global_is(module, precision_recall_name, own_precision_recall_one_class) ||
        !global_is(module, voc_ap_name, own_voc_ap))
        return std::nullopt;
    return NativeInputs{*labels_as, *scores_as, *eps, static_cast<size_t>(true_info.shape[0]),
                        static_cast<size_t>(true_info.shape[1])};
}

// Each column's AP, computed natively on the CPUs this thread may use with
// the interpreter lock released; `reported` marks the columns for which
// NumPy would report something (a floating-point flag was raised).
void native_column_aps(const NativeInputs& in, const morvane::ArrayData& labels,
                       const morvane::ArrayData& scores, size_t bufsize, std::vector<double>& aps,
                       std::vector<char>& reported) {
    const size_t rows = in.rows, cols = in.cols;
    const unsigned threads =
        rows * cols >= kParallelFrom
            ? static_cast<unsigned>(std::min<size_t>(morvane::available_cores(), cols))
            : 1;
    // Columns go in groups whose column-major copies (both matrices) take
    // at most kCopyBudget bytes: first each group is copied by bands of
    // rows, then each of its columns is one task.
    const size_t group = std::min(cols, std::max<size_t>(threads, kCopyBudget / (rows * 16)));
    std::vector<Scratch> scratch(threads);
    aps.assign(cols, 0.0);
    reported.assign(cols, 0);
    for (size_t first = 0; first < cols; first += group) {
        const size_t width = std::min(group, cols - first);
        ColumnMajor s(column_of(scores, in.scores_as, first, cols), rows, width);
        ColumnMajor l(column_of(labels, in.labels_as, first, cols), rows, width);
        const size_t bands = (rows + kBand - 1) / kBand;
        morvane::parallel_for(bands, threads, [&](size_t b) {
            const size_t end = std::min(rows, (b + 1) * kBand);
            s.fill(b * kBand, end);
            l.fill(b * kBand, end);
        });
        morvane::parallel_for(width, threads, [&](size_t i, unsigned worker) {
            Scratch& sc = scratch[worker];
            FloatFlags flags;
            ranked_curve(s.column(i), l.column(i), rows, false, in.eps, sc);
            aps[first + i] =
                all_point_ap(sc.recall.data(), sc.precision.data(), sc.recall.size(), bufsize, sc);
            reported[first + i] = flags.raised();
        });
    }
}

// The columns for which NumPy reports something: NumPy computes them, in
// column order, as the per-column calls would, with its warnings.
void per_column_fallback(py::handle module, py::handle y_true, py::handle y_score,
                         const std::vector<char>& reported, std::vector<double>& aps) {
    const py::object all =
        py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
    for (size_t c = 0; c < aps.size(); ++c) {
        if (!reported[c]) continue;
        py::object column = py::make_tuple(all, py::int_(c));
        py::object ap =
            numpy_precision_recall(module, y_true[column], y_score[column], py::bool_(true));
        aps[c] = PyFloat_AsDouble(ap.ptr());
        if (aps[c] == -1.0 && PyErr_Occurred()) morvane::rethrow();
    }
}

// np.average of the per-column APs: natively unless NumPy would report
// something, which only NumPy's own call then does.
py::object mean_of(py::handle module, const std::vector<double>& aps, py::handle score,
                   size_t bufsize) {
    FloatFlags flags;
    const double m = numpy_sum(aps.data(), aps.size(), bufsize) / static_cast<double>(aps.size());
    if (flags.raised()) return morvane::global(module, "np").attr("average")(score);
    return morvane::float64_scalar(m);
}

py::object map_calculate(const Args& a) {
    py::handle module = a.module();
    py::handle y_true = a.arg("y_true");
    py::handle y_score = a.arg("y_score");
    assert_same_shape(y_true, y_score);

    const morvane::ArrayInfo true_info = morvane::array_info(y_true);
    const morvane::ArrayInfo score_info = morvane::array_info(y_score);
    py::object mean, score;
    if (const std::optional<NativeInputs> in = native_inputs(module, true_info, score_info)) {
        const size_t bufsize = bufsize_now(module);
        std::vector<double> aps;
        std::vector<char> reported;
        {
            std::unique_ptr<morvane::ArrayData> scores = read_elem(y_score, in->scores_as);
            std::unique_ptr<morvane::ArrayData> labels = read_elem(y_true, in->labels_as);
            native_column_aps(*in, *labels, *scores, bufsize, aps, reported);
        }
        per_column_fallback(module, y_true, y_score, reported, aps);
        score = morvane::float64_array(aps);
        mean = mean_of(module, aps, score, bufsize);
    } else {
        std::tie(mean, score) = numpy_map(module, y_true, y_score);
        if (true_info.ndarray && score_info.ndarray && true_info.shape != score_info.shape)
            morvane::raise(PyExc_ValueError, "y_true shape " + morvane::str(y_true.attr("shape")) +
                                                 " is different from y_score shape " +
                                                 morvane::str(y_score.attr("shape")));
    }
    if (morvane::truth(a.arg("return_ap"))) return py::make_tuple(mean, score);
    return mean;
}

}  // namespace

void def_mean(morvane::Module& m) {
    m.def("map_calculate", map_calculate, {"y_true", "y_score", {"return_ap", py::bool_(false)}},
          "Mean of the per-column average precisions of a label matrix and a score matrix of "
          "one shape; with return_ap, the tuple (mAP, per-column APs).");
}

}  // namespace tagging_metric
