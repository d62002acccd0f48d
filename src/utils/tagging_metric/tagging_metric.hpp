// The concerns of tagging_metric, each defining its public names on the
// module, and what they share: which inputs the native code takes, the
// module globals it reads at each call, and the NumPy way of each function
// for everything else.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kernel.hpp"
#include "morvane/arrays.hpp"
#include "morvane/native.hpp"

namespace tagging_metric {

namespace py = pybind11;

// kEps
void def_constants(morvane::Module& m);
// voc_ap
void def_curve(morvane::Module& m);
// precision_recall_one_class
void def_ranking(morvane::Module& m);
// map_calculate
void def_mean(morvane::Module& m);

// --- inputs.cpp

// The function objects this module defined, to tell whether the module's
// globals still hold them (a host may rebind them; the native shortcut
// between the three functions is taken only while they are ours).
extern morvane::Original own_voc_ap, own_precision_recall_one_class;
extern const morvane::Name voc_ap_name, precision_recall_name;
// Whether the global `name` of `module` is still `original`.
bool global_is(py::handle module, const morvane::Name& name, const morvane::Original& original);

// kEps as read at this call, when it is a float (NumPy's float64 scalar or a
// plain float, which mean the same to the arithmetic); otherwise the NumPy
// way is taken.
std::optional<double> eps_now(py::handle module);
// np.getbufsize(): the block length of NumPy's summation.
size_t bufsize_now(py::handle module);

// How the native code reads an array of this dtype as scores or as labels;
// none for dtypes left to NumPy (longdouble, complex, object, dates, ...).
std::optional<Elem> score_elem(const morvane::ArrayInfo& info);
std::optional<Elem> label_elem(const morvane::ArrayInfo& info);
// The array's values as contiguous elements of that type.
std::unique_ptr<morvane::ArrayData> read_elem(py::handle value, Elem elem);
// Element `offset` of a buffer read by read_elem.
inline Column column_of(const morvane::ArrayData& data, Elem elem, size_t offset, size_t stride) {
    return Column{static_cast<const char*>(data.data()) + offset * stored_size(elem), elem, stride};
}

// Both arrays one-dimensional and equally long, as paired vectors are.
bool well_formed(const morvane::ArrayInfo& a, const morvane::ArrayInfo& b);
// For two ndarrays that are not well formed, ValueError: "<a> length 5 is
// different from <b> length 3", or, when not both are one-dimensional,
// "<a> and <b> must be one-dimensional, not of shapes (2, 3) and (3,)".
// Called after NumPy's way has run without an error of its own.
void refuse_mismatch(const char* a_name, py::handle a, const morvane::ArrayInfo& a_info,
                     const char* b_name, py::handle b, const morvane::ArrayInfo& b_info);

// --- formulation.cpp: each function computed with NumPy, step by step.

py::object numpy_voc_ap(py::handle module, py::handle rec, py::handle prec, bool eleven_point);
py::object numpy_precision_recall(py::handle module, py::handle y_true, py::handle y_score,
                                  py::handle distinct_threshold);
// The per-column loop and the mean; returns (mAP, score).
std::pair<py::object, py::object> numpy_map(py::handle module, py::handle y_true,
                                            py::handle y_score);
// `assert y_true.shape == y_score.shape, ...` (nothing when running optimised).
void assert_same_shape(py::handle y_true, py::handle y_score);

}  // namespace tagging_metric
