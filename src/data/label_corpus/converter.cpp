// label_corpus_converter: the user's training and validation lists parsed,
// sampled and written into the workspace as "sample_train.txt" and
// "sample_val.txt"; the data section then names them, with absolute label
// list and image prefixes and one space as separator.
#include "label_corpus.hpp"

namespace label_corpus {

namespace {

using morvane::Args;
using morvane::global;

// The table as a workspace list: "image label" lines, no header, no index;
// whole or not at all, so a failed write leaves the earlier list.
void write_list(py::handle module, py::handle table, py::handle path) {
    morvane::to_csv_whole(
        module, table, path,
        py::dict(py::arg("sep") = " ", py::arg("index") = false, py::arg("header") = false));
}

py::object label_corpus_converter(const Args& a) {
    py::handle module = a.module();
    py::handle workspace = a.arg("workspace");
    py::object data_config = py::reinterpret_borrow<py::object>(a.arg("data_config"));
    py::object train_ann_file = data_config[py::str("train_ann_file")];
    py::object val_ann_file = data_config[py::str("val_ann_file")];
    py::object delimiter = data_config[py::str("delimiter")];
    py::object anno_type = data_config[py::str("anno_type")];
    py::object sample = data_config[py::str("sample")];
    py::object classifier_type = data_config[py::str("classifier_type")];
    if (!morvane::eq(anno_type, py::str("txt"))) morvane::raise(PyExc_NotImplementedError);

    auto names = [] { return py::list(py::make_tuple("FileName", "class")); };
    py::object train =
        global(module, "_parse_csv")(train_ann_file, py::arg("sep") = delimiter,
                                     py::arg("names") = names(), py::arg("img_suffix") = ".jpg");
    morvane::refuse_line_breaks(train, train_ann_file, "sample_train.txt");
    train = global(module, "sample_data")(train, sample, classifier_type);
    py::object train_path = morvane::path_join(module, workspace, py::str("sample_train.txt"));
    data_config[py::str("train_total_images")] = py::int_(py::len(train));
    morvane::print(
        py::str("train_total_images:{}").format(data_config[py::str("train_total_images")]));
    write_list(module, train, train_path);

    py::object val = global(module, "_parse_csv")(val_ann_file, py::arg("sep") = delimiter,
                                                  py::arg("names") = names());
    morvane::refuse_line_breaks(val, val_ann_file, "sample_val.txt");
    val = global(module, "sample_data")(val, sample, classifier_type);
    py::object val_path = morvane::path_join(module, workspace, py::str("sample_val.txt"));
    write_list(module, val, val_path);

    py::object abspath = global(module, "os").attr("path").attr("abspath");
    for (const char* key : {"label_list", "train_img_prefix", "val_img_prefix"})
        data_config[py::str(key)] = abspath(data_config[py::str(key)]);
    data_config[py::str("train_ann_file")] = train_path;
    data_config[py::str("val_ann_file")] = val_path;
    data_config[py::str("delimiter")] = py::str(" ");
    return data_config;
}

}  // namespace

void def_converter(morvane::Module& m) {
    m.def("label_corpus_converter", label_corpus_converter, {"workspace", "data_config"},
          "Write the sampled training and validation lists into the workspace and point "
          "data_config at them; returns data_config, changed in place.");
}

}  // namespace label_corpus
