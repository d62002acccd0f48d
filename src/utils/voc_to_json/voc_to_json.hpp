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

// The texts used for every record and element, made once.
struct Names {
    PyObject* file_name = PyUnicode_InternFromString("file_name");
    PyObject* id = PyUnicode_InternFromString("id");
    PyObject* width = PyUnicode_InternFromString("width");
    PyObject* height = PyUnicode_InternFromString("height");
    PyObject* image_id = PyUnicode_InternFromString("image_id");
    PyObject* bbox = PyUnicode_InternFromString("bbox");
    PyObject* category_id = PyUnicode_InternFromString("category_id");
    PyObject* area = PyUnicode_InternFromString("area");
    PyObject* iscrowd = PyUnicode_InternFromString("iscrowd");
    PyObject* segmentation = PyUnicode_InternFromString("segmentation");
    PyObject* anno_id = PyUnicode_InternFromString("anno_id");
    PyObject* label_dict = PyUnicode_InternFromString("label_dict");
    PyObject* size = PyUnicode_InternFromString("size");
    PyObject* close = PyUnicode_InternFromString("close");
    PyObject* find = PyUnicode_InternFromString("find");
    PyObject* text = PyUnicode_InternFromString("text");
    PyObject* tag = PyUnicode_InternFromString("tag");
    PyObject* index = PyUnicode_InternFromString("index");
    PyObject* getroot = PyUnicode_InternFromString("getroot");
    PyObject* object = PyUnicode_InternFromString("object");
    PyObject* name = PyUnicode_InternFromString("name");
    PyObject* bndbox = PyUnicode_InternFromString("bndbox");
    PyObject* difficult = PyUnicode_InternFromString("difficult");
    PyObject* corners[4] = {PyUnicode_InternFromString("xmin"), PyUnicode_InternFromString("ymin"),
                            PyUnicode_InternFromString("xmax"), PyUnicode_InternFromString("ymax")};
};
const Names& names();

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

// Holds the cyclic garbage collector off during a conversion: its records
// are acyclic, yet each of them would make the collector rescan all those
// built before, which costs more than the reading itself on long lists. The
// collector's previous state comes back however the conversion ends.
class CollectorPause {
public:
    CollectorPause();
    ~CollectorPause();
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    py::object gc_;
    bool was_enabled_ = false;
};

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

// A module attribute read at each use, as a function body reads a global:
// NameError when neither the module nor builtins has it.
py::object module_global(py::handle module, PyObject* name);
// Rebinds a module attribute, as a function body's `global` statement does.
void set_module_global(py::handle module, PyObject* name, py::handle value);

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
