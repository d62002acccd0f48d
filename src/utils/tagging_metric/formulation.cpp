// Each function as NumPy computes it, one array operation after another:
// what every input the native code does not take goes through, so the
// results, their types, NumPy's warnings and its errors are NumPy's own.
#include "tagging_metric.hpp"

namespace tagging_metric {

namespace {

using morvane::add;
using morvane::global;
using morvane::item;
using morvane::mul;
using morvane::own;
using morvane::sub;
using morvane::truediv;

void set_item(py::handle container, py::handle key, py::handle value) {
    morvane::ok(PyObject_SetItem(container.ptr(), key.ptr(), value.ptr()));
}

// slice(start, stop, step); None where a bound is not given.
py::object slice(py::handle start, py::handle stop, py::handle step) {
    return own(PySlice_New(start.ptr(), stop.ptr(), step.ptr()));
}

// A one-element list [value], as the literal [0.] makes it.
py::list listed(double value) {
    py::list l;
    l.append(py::float_(value));
    return l;
}

// Curves this short cost no more element by element.
constexpr Py_ssize_t kAccumulateFrom = 4;

// Whether the envelope loop may be one np.maximum.accumulate over the
// reversed mpre: the running maximum from the right gives the same values
// for real and complex curves without NaN (equal elements then differ at
// most in the sign of a zero, which no result shows). With a NaN, whose
// bits the loop's argument order picks, with objects, whose comparisons
// may do anything, and with a rebound `range`, the loop runs as written.
bool envelope_in_one_call(py::handle module, py::handle np, py::handle mpre) {
    const morvane::ArrayInfo info = morvane::array_info(mpre);
    if (!info.plain_ndarray || (info.kind != 'f' && info.kind != 'c') || info.ndim() != 1 ||
        info.shape[0] < kAccumulateFrom)
        return false;
    if (global(module, "range").ptr() != reinterpret_cast<PyObject*>(&PyRange_Type)) return false;
    return !morvane::truth(np.attr("isnan")(mpre).attr("any")());
}

}  // namespace

py::object numpy_voc_ap(py::handle module, py::handle rec, py::handle prec, bool eleven_point) {
    py::object np = global(module, "np");
    if (eleven_point) {
        py::object ap = py::float_(0.0);
        const py::object eleven = py::float_(11.0);
        for (py::handle t : np.attr("arange")(0.0, 1.1, 0.1)) {
            py::object p;
            if (morvane::eq(np.attr("sum")(morvane::compare(rec, t, Py_GE)), py::int_(0)))
                p = py::int_(0);
            else
                p = np.attr("max")(item(prec, morvane::compare(rec, t, Py_GE)));
            ap = add(ap, truediv(p, eleven));
        }
        return ap;
    }
    py::object mrec = np.attr("concatenate")(py::make_tuple(listed(0.0), rec, listed(1.0)));
    py::object mpre = np.attr("concatenate")(py::make_tuple(listed(0.0), prec, listed(0.0)));
    // for i in range(mpre.size - 1, 0, -1): mpre[i - 1] = np.maximum(mpre[i - 1], mpre[i])
    const py::object one = py::int_(1);
    const py::object none = py::none();
    if (envelope_in_one_call(module, np, mpre)) {
        const py::object reversed = slice(none, none, py::int_(-1));
        mpre = item(np.attr("maximum").attr("accumulate")(item(mpre, reversed)), reversed);
    } else {
        py::object stop = sub(mpre.attr("size"), one);
        for (py::handle i : global(module, "range")(stop, 0, -1)) {
            py::object before = sub(i, one);
            set_item(mpre, before, np.attr("maximum")(item(mpre, before), item(mpre, i)));
        }
    }
    py::object tail = item(mrec, slice(one, none, none));
    py::object head = item(mrec, slice(none, py::int_(-1), none));
    py::object steps = item(np.attr("where")(morvane::compare(tail, head, Py_NE)), py::int_(0));
    py::object next = add(steps, one);
    return np.attr("sum")(mul(sub(item(mrec, next), item(mrec, steps)), item(mpre, next)));
}

py::object numpy_precision_recall(py::handle module, py::handle y_true, py::handle y_score,
                                  py::handle distinct_threshold) {
    py::object np = global(module, "np");
    const py::object none = py::none();
    const py::object one = py::int_(1);
    py::object desc_score_indices = item(np.attr("argsort")(y_score, py::arg("kind") = "mergesort"),
                                         slice(none, none, py::int_(-1)));
    py::object score = item(y_score, desc_score_indices);
    py::object labels = item(y_true, desc_score_indices);
    py::object tps, fps;
    if (morvane::eq(distinct_threshold, py::bool_(false))) {
        tps = np.attr("cumsum")(labels);
        fps = sub(add(one, np.attr("arange")(py::len(score))), tps);
    } else {
        py::object distinct_value_indices =
            item(np.attr("where")(np.attr("diff")(score)), py::int_(0));
        py::object last = py::int_(static_cast<Py_ssize_t>(py::len(score)) - 1);
        py::object threshold_idxs =
            item(np.attr("r_"), py::make_tuple(distinct_value_indices, last));
        tps = item(np.attr("cumsum")(labels), threshold_idxs);
        fps = sub(add(one, threshold_idxs), tps);
    }
    py::object eps = global(module, "kEps");
    py::object precision = truediv(tps, add(add(tps, fps), eps));
    set_item(precision, np.attr("isnan")(precision), py::int_(0));
    py::object recall = truediv(tps, add(item(tps, py::int_(-1)), eps));
    return global(module, "voc_ap")(recall, precision);
}

void assert_same_shape(py::handle y_true, py::handle y_score) {
    if (!morvane::assertions_enabled()) return;
    if (morvane::eq(y_true.attr("shape"), y_score.attr("shape"))) return;
    morvane::assertion_failed(py::str("y_true shape {} is different from y_score shape {}!")
                                  .attr("format")(y_true.attr("shape"), y_score.attr("shape")));
}

std::pair<py::object, py::object> numpy_map(py::handle module, py::handle y_true,
                                            py::handle y_score) {
    py::object np = global(module, "np");
    py::object n = item(y_score.attr("shape"), py::int_(-1));
    py::object score = np.attr("zeros")(n);
    const py::object all = slice(py::none(), py::none(), py::none());
    for (py::handle c : global(module, "range")(n)) {
        py::object column = py::make_tuple(all, c);
        set_item(score, c,
                 global(module, "precision_recall_one_class")(item(y_true, column),
                                                              item(y_score, column)));
    }
    return {np.attr("average")(score), score};
}

}  // namespace tagging_metric
