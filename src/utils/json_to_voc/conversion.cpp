// _convert_json_to_voc: one COCO-style annotation file to one VOC annotation
// file per annotated image and the image-annotation list. The maps keep
// Python dict semantics (equal ids meet, first place, last value); documents
// stay native until written, and go through unparse where the native writer
// does not apply.
#include "json_to_voc.hpp"

namespace json_to_voc {

namespace {

using morvane::Args;
using morvane::global;

using morvane::dict_at;
using morvane::for_each;

// The keys of the COCO-style file.
const morvane::Name categories_key{"categories"}, images_key{"images"},
    annotations_key{"annotations"}, id_key{"id"}, name_key{"name"}, file_name_key{"file_name"},
    width_key{"width"}, height_key{"height"}, image_id_key{"image_id"},
    category_id_key{"category_id"}, bbox_key{"bbox"};
const morvane::Name space{" "};

// record[key], with KeyError(key) for a dict that lacks it.
py::object field(py::handle record, const morvane::Name& key) { return morvane::item(record, key); }

// The images of a COCO-style file, each with the objects of its annotations.
struct Index {
    py::dict categories;  // category id -> name
    py::dict places;      // image id -> position in `documents`
    std::vector<Document> documents;
    std::vector<py::object> ids;  // each image id as first met
};

// Read: the COCO-style file parsed, and the output directory made.
py::object read_coco(py::handle module, py::handle json_path, py::handle output_anno_path) {
    py::object data;
    morvane::closing(global(module, "open")(json_path),
                     [&](py::handle f) { data = global(module, "json").attr("load")(f); });

    try {
        global(module, "os").attr("makedirs")(output_anno_path, py::arg("exist_ok") = true);
    } catch (py::error_already_set& e) {
        // not reported here: opening the first annotation file will say why
        if (!e.matches(PyExc_OSError)) throw;
    }
    return data;
}

// Index: the categories by id, and one document per image id, the last
// record of an id giving its fields and the first its place.
Index index_images(py::handle data) {
    Index index;
    for_each(field(data, categories_key), [&](py::handle record) {
        py::object id = field(record, id_key);
        py::object name = field(record, name_key);
        morvane::ok(PyDict_SetItem(index.categories.ptr(), id.ptr(), name.ptr()));
    });

    for_each(field(data, images_key), [&](py::handle record) {
        Document doc;
        doc.filename = field(record, file_name_key);
        doc.width = field(record, width_key);
        doc.height = field(record, height_key);
        doc.depth = py::int_(3);
        py::object id = field(record, id_key);
        PyObject* place = PyDict_GetItemWithError(index.places.ptr(), id.ptr());  // borrowed
        if (place != nullptr) {
            index.documents[PyLong_AsSize_t(place)] = std::move(doc);
            return;
        }
        if (PyErr_Occurred()) morvane::rethrow();
        py::int_ position(index.documents.size());
        morvane::ok(PyDict_SetItem(index.places.ptr(), id.ptr(), position.ptr()));
        index.documents.push_back(std::move(doc));
        index.ids.push_back(id);
    });
    return index;
}

// Attach: each annotation as an object of its image's document, its corners
// clamped to that image.
void attach_objects(py::handle module, py::handle data, Index& index) {
    for_each(field(data, annotations_key), [&](py::handle record) {
        Document& doc = index.documents[PyLong_AsSize_t(
            dict_at(index.places, field(record, image_id_key)).ptr())];
        py::handle name = dict_at(index.categories, field(record, category_id_key));
        Edges edges = box_edges(field(record, bbox_key));
        doc.objects.push_back(clamp_corners(module, name, edges, doc.width, doc.height));
    });
}

// Check: everything that would make a file unsafe, clobbered or unreadable
// is refused before the first file is written. Gives the annotation file
// name of each document that has objects.
std::vector<py::object> check_documents(const Index& index) {
    const std::vector<Document>& documents = index.documents;
    const std::vector<py::object>& ids = index.ids;
    std::vector<py::object> file_names(documents.size());
    py::dict owners;  // file name -> image id
    for (size_t i = 0; i < documents.size(); ++i) {
        const Document& doc = documents[i];
        if (doc.objects.empty()) continue;
        py::object name = annotation_file_name(ids[i]);
        check_file_name(ids[i], name);
        PyObject* owner = PyDict_GetItemWithError(owners.ptr(), name.ptr());  // borrowed
        if (owner != nullptr) {
            morvane::raise_with(
                PyExc_ValueError,
                py::str("image ids {!r} and {!r} give the same annotation file name {!r}")
                    .format(py::handle(owner), ids[i], name));
        }
        if (PyErr_Occurred()) morvane::rethrow();
        morvane::ok(PyDict_SetItem(owners.ptr(), name.ptr(), ids[i].ptr()));
        check_list_path(ids[i], doc.filename);
        check_xml_value(ids[i], "file name", doc.filename);
        for (const ObjectEntry& entry : doc.objects)
            check_xml_value(ids[i], "object name", entry.name);
        file_names[i] = std::move(name);
    }
    return file_names;
}

// Write: one VOC file per document that has objects, then the list of
// "image-path VOC-path" lines.
void write_documents(const Args& a, const Index& index, const std::vector<py::object>& file_names) {
    py::handle module = a.module();
    py::handle image_prefix = a.arg("image_prefix"), output_anno_path = a.arg("output_anno_path");
    const bool native_text = default_encoding_is_utf8();
    py::list lines;
    std::string text;
    for (size_t i = 0; i < index.documents.size(); ++i) {
        const Document& doc = index.documents[i];
        if (doc.objects.empty()) continue;
        py::object anno_path = morvane::path_join(module, output_anno_path, file_names[i]);
        py::object image_path = morvane::path_join(module, image_prefix, doc.filename);
        MORVANE_ASSERT_MSG(is_regular_file(module, image_path),
                           py::str("image path {}is not exist").format(image_path));
        lines.append(morvane::add(morvane::add(image_path, space), anno_path));
        text.clear();
        // Each file whole or not at all, as the list below.
        if (native_text && PyUnicode_CheckExact(anno_path.ptr()) && append_voc_text(text, doc)) {
            morvane::write_whole_utf8(module, anno_path, text);
        } else {
            morvane::write_whole(module, anno_path, [&](py::handle f) {
                global(module, "unparse")(document_dict(doc), f, py::arg("full_document") = false,
                                          py::arg("pretty") = true);
            });
        }
    }
    morvane::print("Write image sets");

    // Written whole or not at all: a list that cannot be written leaves the
    // earlier one as it was.
    morvane::write_whole(module, a.arg("output_anno_txt"),
                         [&](py::handle f) { f.attr("write")(py::str("\n").attr("join")(lines)); });
    morvane::print("OK");
}

py::object convert_json_to_voc(const Args& a) {
    py::handle module = a.module();
    py::object data = read_coco(module, a.arg("json_path"), a.arg("output_anno_path"));
    Index index = index_images(data);
    attach_objects(module, data, index);
    const std::vector<py::object> file_names = check_documents(index);
    write_documents(a, index, file_names);
    return py::none();
}

}  // namespace

void def_conversion(morvane::Module& m) {
    m.def("_convert_json_to_voc", convert_json_to_voc,
          {"image_prefix", "json_path", "output_anno_path", "output_anno_txt"},
          "Convert a COCO-style annotation file into VOC annotation files in "
          "output_anno_path and the image-annotation list output_anno_txt.");
}

}  // namespace json_to_voc
