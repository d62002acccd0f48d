// VOC annotation documents: base_dict, base_object and the corner arithmetic
// that the conversion shares with base_object. All arithmetic goes through
// the interpreter, so corners keep Python's number types and values.
#include "json_to_voc.hpp"

namespace json_to_voc {

namespace {

using morvane::add;
using morvane::Args;

const morvane::Name bbox_offset_name{"BBOX_OFFSET"};

// The global BBOX_OFFSET of the module, read anew for every corner.
py::object bbox_offset(py::handle module) { return morvane::global(module, bbox_offset_name); }

// Each call passes a new list, so two documents never share their objects.
py::object base_dict(const Args& a) {
    return document_dict(a.arg("filename"), a.arg("width"), a.arg("height"), a.arg("depth"),
                         py::list());
}

// The box is unpacked before the size is read, so a malformed box is reported ahead of a missing
// width or height.
py::object base_object(const Args& a) {
    py::handle size_info = a.arg("size_info");
    Edges edges = box_edges(a.arg("bbox"));
    py::object width = size_info["width"];
    py::object height = size_info["height"];
    return object_dict(clamp_corners(a.module(), a.arg("name"), edges, width, height));
}

}  // namespace

Edges box_edges(py::handle bbox) {
    // `x, y, w, h = bbox`, with the interpreter's unpacking errors.
    auto v = morvane::unpack<4>(bbox);
    // Turns x, y, width, height into left, top, right, bottom: [10, 20, 30, 40] gives 10, 20, 40,
    // 60.
    return Edges{v[0], v[1], add(v[0], v[2]), add(v[1], v[3])};
}

// Left and top are raised to at least 0, right and bottom lowered to at most the last pixel index,
// and only then is BBOX_OFFSET added. For a 100 by 80 image, the box [-5, 10, 120, 30] has edges
// -5, 10, 115, 40 and gives 0, 10, 99, 40, each plus the offset.
ObjectEntry clamp_corners(py::handle module, py::handle name, const Edges& e, py::handle width,
                          py::handle height) {
    const py::int_ zero(0), one(1);
    ObjectEntry entry;
    entry.name = py::reinterpret_borrow<py::object>(name);
    // A tie keeps the box's own number, so an x of 0.0 is not swapped for the integer 0. Both
    // branches become plain handles to give the conditional one type; the objects behind them
    // outlive the call.
    entry.corners[0] =
        add(morvane::gt(zero, e.x) ? py::handle(zero) : py::handle(e.x), bbox_offset(module));
    entry.corners[1] =
        add(morvane::gt(zero, e.y) ? py::handle(zero) : py::handle(e.y), bbox_offset(module));
    // Pixel columns count from 0, so the last one is width - 1.
    py::object right_bound = morvane::sub(width, one);
    entry.corners[2] =
        add(morvane::lt(right_bound, e.right) ? right_bound : e.right, bbox_offset(module));
    py::object bottom_bound = morvane::sub(height, one);
    entry.corners[3] =
        add(morvane::lt(bottom_bound, e.bottom) ? bottom_bound : e.bottom, bbox_offset(module));
    return entry;
}

// The corners are stored in the order xmin, ymin, xmax, ymax, the order in which clamp_corners
// fills them. They stay Python numbers, while the fixed fields are strings.
py::dict object_dict(const ObjectEntry& entry) {
    py::dict box;
    box["xmin"] = entry.corners[0];
    box["ymin"] = entry.corners[1];
    box["xmax"] = entry.corners[2];
    box["ymax"] = entry.corners[3];
    py::dict object;
    object["name"] = entry.name;
    object["pose"] = py::str("Unspecified");
    object["truncated"] = py::str("0");
    object["difficult"] = py::str("0");
    object["bndbox"] = box;
    return object;
}

// Dicts keep insertion order, so the order of these assignments is the order in which a writer
// walking the document meets the fields.
py::dict document_dict(py::handle filename, py::handle width, py::handle height, py::handle depth,
                       py::list objects) {
    py::dict owner;
    owner["name"] = py::str("unknown");
    py::dict source;
    source["database"] = py::str("The COCO 2017 database");
    source["annotation"] = py::str("COCO 2017");
    source["image"] = py::str("unknown");
    py::dict size;
    size["width"] = width;
    size["height"] = height;
    size["depth"] = depth;
    py::dict annotation;
    annotation["filename"] = filename;
    annotation["folder"] = py::str("VOCCOCO");
    annotation["segmented"] = py::str("0");
    annotation["owner"] = owner;
    annotation["source"] = source;
    annotation["size"] = size;
    // The list is stored by reference, not copied: objects appended to it later show up in the
    // document.
    annotation["object"] = objects;
    py::dict document;
    // The single outer key becomes the one root element that an XML file must have.
    document["annotation"] = annotation;
    return document;
}

// Gives write_documents the dict form that unparse takes when the native text is not used. Objects
// keep the order in which their annotations were attached.
py::dict document_dict(const Document& doc) {
    py::list objects;
    for (const ObjectEntry& entry : doc.objects) objects.append(object_dict(entry));
    return document_dict(doc.filename, doc.width, doc.height, doc.depth, objects);
}

void def_documents(morvane::Module& m) {
    m.def("base_dict", base_dict, {"filename", "width", "height", {"depth", py::int_(3)}},
          "Return a new VOC annotation document for one image, with an empty object list.");
    m.def("base_object", base_object, {"size_info", "name", "bbox"},
          "Return a new object entry for the box x, y, w, h, its corners clamped to the "
          "image size and moved by BBOX_OFFSET.");
}

}  // namespace json_to_voc
