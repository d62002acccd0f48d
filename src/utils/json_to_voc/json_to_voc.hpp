// The concerns of json_to_voc: VOC annotation documents, their XML text,
// annotation file names, file access and the COCO-to-VOC conversion.
#pragma once

#include <string>
#include <vector>

#include "morvane/native.hpp"

namespace json_to_voc {

namespace py = pybind11;

// One object entry as the conversion holds it: the class name and the four
// corners xmin, ymin, xmax, ymax, each the Python object the arithmetic gave.
struct ObjectEntry {
    py::object name;
    py::object corners[4];
};

// One VOC annotation document as the conversion holds it; `document_dict`
// gives the mapping form that `base_dict` returns.
struct Document {
    py::object filename, width, height, depth;
    std::vector<ObjectEntry> objects;
};

// --- documents.cpp: base_dict, base_object and the corner arithmetic
void def_documents(morvane::Module& m);
// The box's left/top edges and unclamped right/bottom edges.
struct Edges {
    py::object x, y, right, bottom;
};
Edges box_edges(py::handle bbox);
// The four corners, clamped to the image and moved by the module's BBOX_OFFSET.
ObjectEntry clamp_corners(py::handle module, py::handle name, const Edges& edges, py::handle width,
                          py::handle height);
py::dict object_dict(const ObjectEntry& entry);
py::dict document_dict(py::handle filename, py::handle width, py::handle height, py::handle depth,
                       py::list objects);
py::dict document_dict(const Document& doc);

// --- voc_text.cpp: the VOC annotation file text
// Appends the UTF-8 bytes of the document's text to `out`; false (and `out`
// unchanged) when a value is of a type only xmltodict itself should write.
bool append_voc_text(std::string& out, const Document& doc);

// --- file_names.cpp: annotation file names and the values a file can hold
// str(image_id).zfill(12) + ".xml"
py::object annotation_file_name(py::handle image_id);
// ValueError unless the file name stays inside the output directory and can
// stand in the image-annotation list (no whitespace, encodable).
void check_file_name(py::handle image_id, py::handle file_name);
// ValueError when an image's file name would split its line of the list.
void check_list_path(py::handle image_id, py::handle file_name);
// ValueError unless every text of `value` reads back unchanged from XML 1.0
// and every mapping key in it is an element name.
void check_xml_value(py::handle image_id, const char* what, py::handle value);

// --- file_io.cpp: files, with the semantics of os.path.isfile
bool is_regular_file(py::handle module, py::handle path);
// True when open() without an encoding writes UTF-8.
bool default_encoding_is_utf8();

// --- conversion.cpp: _convert_json_to_voc
void def_conversion(morvane::Module& m);

}  // namespace json_to_voc
