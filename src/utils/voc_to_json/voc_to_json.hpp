// The concerns of voc_to_json, each defining its public names on the module,
// and the few helpers they share.
#pragma once

#include <string>
#include <vector>

#include "morvane/native.hpp"

namespace voc_to_json {

namespace py = pybind11;
using morvane::Args;
using morvane::global;
using morvane::ok;
using morvane::own;

// The texts used for every record and element, interned at first use.
namespace names {
inline const morvane::Name file_name{"file_name"};
inline const morvane::Name id{"id"};
inline const morvane::Name width{"width"};
inline const morvane::Name height{"height"};
inline const morvane::Name image_id{"image_id"};
inline const morvane::Name bbox{"bbox"};
inline const morvane::Name category_id{"category_id"};
inline const morvane::Name area{"area"};
inline const morvane::Name iscrowd{"iscrowd"};
inline const morvane::Name segmentation{"segmentation"};
inline const morvane::Name anno_id{"anno_id"};
inline const morvane::Name label_dict{"label_dict"};
inline const morvane::Name size{"size"};
inline const morvane::Name close{"close"};
inline const morvane::Name find{"find"};
inline const morvane::Name text{"text"};
inline const morvane::Name tag{"tag"};
inline const morvane::Name index{"index"};
inline const morvane::Name getroot{"getroot"};
inline const morvane::Name object{"object"};
inline const morvane::Name name{"name"};
inline const morvane::Name bndbox{"bndbox"};
inline const morvane::Name difficult{"difficult"};
inline const morvane::Name corners[4] = {morvane::Name{"xmin"}, morvane::Name{"ymin"},
                                         morvane::Name{"xmax"}, morvane::Name{"ymax"}};
}  // namespace names

// get_class_info, get_label
void def_labels(morvane::Module& m);
// _parse_single_xml, bbox_transform
void def_voc_reader(morvane::Module& m);
// parse
void def_legacy_reader(morvane::Module& m);
// parse_xml
void def_image_list(morvane::Module& m);
// _cp
void def_copy(morvane::Module& m);
// begin, _convert_voc_to_json
void def_coco_file(morvane::Module& m);
// parse_args
void def_command_line(morvane::Module& m);
// The program run when the module is loaded as "__main__".
void run_main(morvane::Module& m);

using morvane::CollectorPause;

// One object row of a VOC annotation file: the label index as the current
// label list gives it, and the four corners as float() read them.
struct ObjectRow {
    py::object label;
    double xmin, ymin, xmax, ymax;
};

// Finds object names in the module's current label list, which is read anew
// for every lookup. While that attribute stays the same plain list of texts
// holding the same entries, a map of first positions answers instead of a scan.
class LabelLookup {
public:
    // The label index of `name`, or a null object when it is not listed.
    py::object find(py::handle module, py::handle name);

private:
    void rebuild(py::handle labels);
    bool unchanged(py::handle labels) const;
    py::object labels_;
    py::object held_;
    py::dict first_index_;
    Py_ssize_t size_ = -1;
    bool mapped_ = false;
};

// Reads the kept objects of the VOC annotation file at `path`.
std::vector<ObjectRow> read_objects(py::handle module, py::handle parse_fn, py::handle path,
                                    LabelLookup& labels);

// `line` without the one line feed that may end it.
py::object without_line_feed(py::handle line);

using morvane::path_join;
using morvane::read_lines;

// float(text) truncated toward zero; unwinds with the interpreter's error.
py::object int_of_float(py::handle value);

// One annotation record as it is read, before any dict is made of it: the
// values that differ between records.
struct AnnotationRow {
    py::object image_id;
    double bbox[4];  // x, y, width, height
    py::object category_id;
    py::object id;
};

// Makes the annotation dicts parse_xml returns; one conversion's dicts share
// their constant values.
class AnnotationDicts {
public:
    py::object make(const AnnotationRow& row) const;

private:
    py::object area_ = py::float_(1.1);
};

// What parse_xml reads from an image-annotation list: the image dicts, the
// annotation dicts (or, when `rows` is given, the rows appended there
// instead), old_prefix and the count of opened images.
struct ImageRecords {
    py::list images;
    py::list annotations;
    py::object old_prefix = py::none();
    Py_ssize_t count = 0;
};
ImageRecords read_image_records(py::handle module, py::handle input_txt, py::handle prefix,
                                std::vector<AnnotationRow>* rows);

// Whether `f` is the parse_xml function this module made when it loaded.
bool is_own_parse_xml(py::handle f);

// json.dumps(doc) with the default settings, or false when `doc` holds a
// value this encoder does not write exactly as json does. When `rows` is
// given, the list `slot` inside `doc` is written as the list of the dicts
// AnnotationDicts would make of them.
bool encode_json(PyObject* doc, std::string& out, PyObject* slot = nullptr,
                 const std::vector<AnnotationRow>* rows = nullptr);

}  // namespace voc_to_json
