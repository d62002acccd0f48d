// voc_ap: the average precision of one precision-recall curve.
//
// Natively for two one-dimensional float64 arrays of equal length; NumPy's
// way for anything else. Curve arrays of different lengths, or not
// one-dimensional, are refused with ValueError where NumPy would quietly
// pair up whatever elements it finds (its own error is kept where it
// raises one).
#include "tagging_metric.hpp"

namespace tagging_metric {

namespace {

using morvane::Args;

bool is_curve(const morvane::ArrayInfo& info) {
    return info.plain_ndarray && info.ndim() == 1 && info.kind == 'f' && info.itemsize == 8;
}

py::object voc_ap(const Args& a) {
    py::handle module = a.module();
    py::handle rec = a.arg("rec");
    py::handle prec = a.arg("prec");
    const bool eleven_point = morvane::truth(a.arg("use_07_metric"));
    const morvane::ArrayInfo rec_info = morvane::array_info(rec);
    const morvane::ArrayInfo prec_info = morvane::array_info(prec);

    if (is_curve(rec_info) && is_curve(prec_info) && well_formed(rec_info, prec_info)) {
        morvane::ArrayBuffer<double> r(rec), p(prec);
        const size_t k = r.size();
        const size_t bufsize = eleven_point ? 0 : bufsize_now(module);
        FloatFlags flags;
        if (eleven_point) {
            const ElevenPoint result = eleven_point_ap(r.data(), p.data(), k);
            if (!flags.raised())
                return result.reached ? morvane::float64_scalar(result.ap) : py::float_(result.ap);
        } else {
            Scratch scratch;
            const double ap = all_point_ap(r.data(), p.data(), k, bufsize, scratch);
            if (!flags.raised()) return morvane::float64_scalar(ap);
        }
        // NumPy reports something for these values: let it.
        return numpy_voc_ap(module, rec, prec, eleven_point);
    }

    py::object ap = numpy_voc_ap(module, rec, prec, eleven_point);
    refuse_mismatch("rec", rec, rec_info, "prec", prec, prec_info);
    return ap;
}

}  // namespace

void def_curve(morvane::Module& m) {
    py::object f = m.def("voc_ap", voc_ap, {"rec", "prec", {"use_07_metric", py::bool_(false)}},
                         "Average precision of one precision-recall curve: the 11-point form "
                         "when use_07_metric is true, the all-point form otherwise.");
    own_voc_ap.remember(f);
}

}  // namespace tagging_metric
