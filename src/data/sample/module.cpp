// tarquel.morvane.data.sample: image lists read into tables, and random and
// stratified subsets of such tables. Loading creates the attributes in this
// order.
#include "sample.hpp"

namespace {

void body(morvane::Module& m) {
    m.from("collections", "defaultdict");
    m.import("pandas", "pd");
    m.from("sklearn.model_selection", "train_test_split");
    m.import("os");
    m.import("logging");
    m.make_logger();

    sample::def_parse_csv(m);        // _parse_csv
    sample::def_random_sample(m);    // random_sample, _multi_label_stratify_sample
    sample::def_stratify_sample(m);  // stratify_sample, _single_label_stratify_sample
}

}  // namespace

MORVANE_MODULE("Image lists read into tables; random and stratified sampling of them.", body)
