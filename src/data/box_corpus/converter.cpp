// box_corpus_converter: each set (training first, then validation) becomes a
// table of image and annotation paths, from the user's VOC list or from the
// VOC files made out of the user's COCO-style file; the table is sampled at
// random, written as the workspace list and converted into the set's
// COCO-style file under "coco/". The data section then names the two files,
// with absolute label list and image prefixes.
#include "morvane/native.hpp"

namespace box_corpus {

namespace py = pybind11;

namespace {

using morvane::Args;
using morvane::global;

// What tells the two sets apart.
struct Set {
    int index;             // 0: training, 1: validation
    const char* ann_file;  // data section keys
    const char* img_prefix;
    const char* job_prefix;  // pattern of the job platform's data folder, removed from VOC lists
    const char* voc_anno;    // workspace paths
    const char* voc_list;
    const char* sample_list;
    const char* coco_file;
    bool counted;  // its row count is stored and printed
};

const Set training = {0,
                      "train_ann_file",
                      "train_img_prefix",
                      "/ssd1/tmp/quillonix/pellam-job-.*-0/train_data/",
                      "convert_voc_anno_train/anno",
                      "convert_voc_anno_train/images.txt",
                      "sample_train.txt",
                      "coco/instance_coco_sample_train.json",
                      true};
const Set validation = {1,
                        "val_ann_file",
                        "val_img_prefix",
                        "/ssd1/tmp/quillonix/pellam-job-.*-0/eval_data/",
                        "convert_voc_anno_val/anno",
                        "convert_voc_anno_val/images.txt",
                        "sample_val.txt",
                        "coco/instance_coco_sample_val.json",
                        false};

py::object names() { return py::list(py::make_tuple("jpg", "xml")); }

class Converter {
public:
    Converter(const Args& a) : module_(a.module()), workspace_(a.arg("workspace")) {
        data_config_ = py::reinterpret_borrow<py::object>(a.arg("data_config"));
        ann_files_[0] = item("train_ann_file");
        ann_files_[1] = item("val_ann_file");
        label_list_ = item("label_list");
        anno_type_ = item("anno_type");
        sample_ = item("sample");
        voc_ = morvane::eq(anno_type_, py::str("voc"));
        coco_ = !voc_ && morvane::eq(anno_type_, py::str("coco"));
    }

    py::object run() {
        py::object train_coco = convert(training);
        py::object val_coco = convert(validation);
        set("train_ann_file", train_coco);
        set("val_ann_file", val_coco);
        py::object abspath = global(module_, "os").attr("path").attr("abspath");
        for (const char* key : {"label_list", "train_img_prefix", "val_img_prefix"})
            set(key, abspath(item(key)));
        return data_config_;
    }

private:
    py::object item(const char* key) { return data_config_[py::str(key)]; }
    void set(const char* key, py::handle value) { data_config_[py::str(key)] = value; }
    py::object join(py::handle base, const char* name) {
        return morvane::path_join(module_, base, py::str(name));
    }

    // The set's table, sampled, written and converted; returns the path of
    // its COCO-style file.
    py::object convert(const Set& s) {
        py::object table = sampled(build_table(s));
        py::object list_path = join(workspace_, s.sample_list);
        if (s.counted) {
            set("train_total_images", py::int_(py::len(table)));
            morvane::print(py::str("train_total_images:{}").format(item("train_total_images")));
        }
        py::object coco_path = join(workspace_, s.coco_file);
        morvane::to_csv_whole(
            module_, table, list_path,
            py::dict(py::arg("sep") = " ", py::arg("index") = false, py::arg("header") = false));
        py::object to_json = global(module_, "voc_to_json").attr("_convert_voc_to_json");
        to_json(py::arg("input_path") = list_path, py::arg("label_txt") = label_list_,
                py::arg("json_path") = coco_path,
                py::arg("image_prefix") = conversion_path(item(s.img_prefix)));
        return coco_path;
    }

    py::object build_table(const Set& s) {
        if (voc_) {
            if (!delimiter_) delimiter_ = item("delimiter");
            py::object table = global(module_, "_parse_csv")(
                ann_files_[s.index], py::arg("sep") = delimiter_, py::arg("names") = names());
            morvane::refuse_line_breaks(table, ann_files_[s.index], s.sample_list);
            return table.attr("replace")(s.job_prefix, "", py::arg("regex") = true);
        }
        if (!coco_) morvane::raise(PyExc_NotImplementedError);
        py::object to_voc = global(module_, "json_to_voc").attr("_convert_json_to_voc");
        py::object prefix = conversion_path(item(s.img_prefix));
        py::object workspace = conversion_path(workspace_);
        to_voc(py::arg("image_prefix") = prefix, py::arg("json_path") = item(s.ann_file),
               py::arg("output_anno_path") = join(workspace, s.voc_anno),
               py::arg("output_anno_txt") = join(workspace, s.voc_list));
        py::object list_path = join(workspace_, s.voc_list);
        py::object table = global(module_, "_parse_csv")(list_path, py::arg("sep") = " ",
                                                         py::arg("names") = names());
        morvane::refuse_line_breaks(table, list_path, s.sample_list);
        return table;
    }

    py::object sampled(py::object table) {
        if (sample_.is_none()) return table;
        py::object type = sample_[py::str("type")];
        // Detection lists are only sampled at random; any other type is
        // refused before the set's list is written.
        if (!morvane::eq(type, py::str("random_sample"))) morvane::raise(PyExc_NotImplementedError);
        py::object ratio = sample_[py::str("sample_ratio")];
        py::object max_num = sample_[py::str("sample_max_num")];
        py::object min_num = sample_[py::str("sample_min_num")];
        return global(module_, "random_sample")(table, py::arg("sample_ratio") = ratio,
                                                py::arg("sample_min_num") = min_num,
                                                py::arg("sample_max_num") = max_num);
    }

    // Under "coco" the list made from the COCO-style file holds every path
    // already joined to the image prefix and the workspace, and the second
    // conversion joins the prefix once more: with absolute paths that join
    // leaves them as they are, so relative ones are made absolute for the
    // two conversion calls (the data section keeps what it holds). A
    // path-like value counts as its text.
    py::object conversion_path(py::handle path) {
        if (!coco_) return py::reinterpret_borrow<py::object>(path);
        py::object text = morvane::fspath_or_null(path);
        // no text path: the conversion takes it, or refuses it, as it is
        if (!text || !PyUnicode_Check(text.ptr())) return py::reinterpret_borrow<py::object>(path);
        return global(module_, "os").attr("path").attr("abspath")(text);
    }

    py::handle module_, workspace_;
    py::object data_config_, ann_files_[2], label_list_, anno_type_, sample_, delimiter_;
    bool voc_, coco_;
};

py::object box_corpus_converter(const Args& a) { return Converter(a).run(); }

}  // namespace

void def_converter(morvane::Module& m) {
    m.def("box_corpus_converter", box_corpus_converter, {"workspace", "data_config"},
          "Write the sampled training and validation lists and their COCO-style files into "
          "the workspace and point data_config at them; returns data_config, changed in place.");
}

}  // namespace box_corpus
