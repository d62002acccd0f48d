// tarquel.morvane.utils.tagging_metric: VOC-style average precision and the
// multi-label mean average precision. Loading creates the attributes in
// this order.
#include "tagging_metric.hpp"

namespace tagging_metric {

void def_constants(morvane::Module& m) {
    py::object np = morvane::global(m.handle(), "np");
    m.set("kEps", np.attr("finfo")(np.attr("float64")).attr("eps"));
}

}  // namespace tagging_metric

namespace {

void body(morvane::Module& m) {
    m.import("numpy", "np");
    tagging_metric::def_constants(m);
    tagging_metric::def_curve(m);
    tagging_metric::def_ranking(m);
    tagging_metric::def_mean(m);
}

}  // namespace

MORVANE_MODULE("Average precision and multi-label mean average precision.", body)
