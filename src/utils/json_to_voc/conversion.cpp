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
using morvane::own;

// record[key], with KeyError(key) for a dict that lacks it.
py::object field(py::handle record, py::handle key) {
    PyObject* r = record.ptr();
    if (PyDict_CheckExact(r)) {
        PyObject* value = PyDict_GetItemWithError(r, key.ptr());  // borrowed
        if (value == nullptr) {
            if (PyErr_Occurred()) morvane::rethrow();
            morvane::raise_with(PyExc_KeyError, key);
        }
        return py::reinterpret_borrow<py::object>(value);
    }
    return own(PyObject_GetItem(r, key.ptr()));
}

// mapping[key] of a dict built here: KeyError(key) when absent.
PyObject* lookup(py::dict& mapping, py::handle key) {
    PyObject* value = PyDict_GetItemWithError(mapping.ptr(), key.ptr());  // borrowed
    if (value == nullptr) {
        if (PyErr_Occurred()) morvane::rethrow();
        morvane::raise_with(PyExc_KeyError, key);
    }
    return value;
}

template <class F>
void for_each(py::handle iterable, F&& body) {
    py::object it = own(PyObject_GetIter(iterable.ptr()));
    while (PyObject* item = PyIter_Next(it.ptr())) body(py::reinterpret_steal<py::object>(item));
    if (PyErr_Occurred()) morvane::rethrow();
}

struct Keys {
    py::str categories{"categories"}, images{"images"}, annotations{"annotations"};
    py::str id{"id"}, name{"name"}, file_name{"file_name"}, width{"width"}, height{"height"};
    py::str image_id{"image_id"}, category_id{"category_id"}, bbox{"bbox"};
};

py::object convert_json_to_voc(const Args& a) {
    py::handle module = a.module();
    py::handle image_prefix = a[0], json_path = a[1], output_anno_path = a[2],
               output_anno_txt = a[3];
    static const Keys* keys = new Keys();
    const Keys& k = *keys;

    py::object data;
    morvane::closing(global(module, "open")(json_path),
              [&](py::handle f) { data = global(module, "json").attr("load")(f); });

    try {
        global(module, "os").attr("makedirs")(output_anno_path, py::arg("exist_ok") = true);
    } catch (py::error_already_set& e) {
        // not reported here: opening the first annotation file will say why
        if (!e.matches(PyExc_OSError)) throw;
    }

    py::dict categories;
    for_each(field(data, k.categories), [&](py::handle record) {
        py::object id = field(record, k.id);
        py::object name = field(record, k.name);
        morvane::ok(PyDict_SetItem(categories.ptr(), id.ptr(), name.ptr()));
    });

    // image id -> position in `documents`; `ids` keeps each id as first met
    py::dict places;
    std::vector<Document> documents;
    std::vector<py::object> ids;
    static py::handle depth = py::int_(3).release();
    for_each(field(data, k.images), [&](py::handle record) {
        Document doc;
        doc.filename = field(record, k.file_name);
        doc.width = field(record, k.width);
        doc.height = field(record, k.height);
        doc.depth = py::reinterpret_borrow<py::object>(depth);
        py::object id = field(record, k.id);
        PyObject* place = PyDict_GetItemWithError(places.ptr(), id.ptr());  // borrowed
        if (place != nullptr) {
            documents[PyLong_AsSize_t(place)] = std::move(doc);
            return;
        }
        if (PyErr_Occurred()) morvane::rethrow();
        py::int_ index(documents.size());
        morvane::ok(PyDict_SetItem(places.ptr(), id.ptr(), index.ptr()));
        documents.push_back(std::move(doc));
        ids.push_back(id);
    });

    for_each(field(data, k.annotations), [&](py::handle record) {
        Document& doc = documents[PyLong_AsSize_t(lookup(places, field(record, k.image_id)))];
        py::handle name = lookup(categories, field(record, k.category_id));
        Edges edges = box_edges(field(record, k.bbox));
        doc.objects.push_back(clamp_corners(module, name, edges, doc.width, doc.height));
    });

    // Everything that would make a file unsafe, clobbered or unreadable is
    // refused before the first file is written.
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

    const bool native_text = default_encoding_is_utf8();
    static py::handle space = py::str(" ").release();
    py::list lines;
    std::string text;
    for (size_t i = 0; i < documents.size(); ++i) {
        const Document& doc = documents[i];
        if (doc.objects.empty()) continue;
        py::object anno_path = morvane::path_join(module, output_anno_path, file_names[i]);
        py::object image_path = morvane::path_join(module, image_prefix, doc.filename);
        MORVANE_ASSERT_MSG(is_regular_file(module, image_path),
                           py::str("image path {}is not exist").format(image_path));
        py::object head = own(PyNumber_Add(image_path.ptr(), space.ptr()));
        lines.append(own(PyNumber_Add(head.ptr(), anno_path.ptr())));
        text.clear();
        if (native_text && PyUnicode_CheckExact(anno_path.ptr()) && append_voc_text(text, doc)) {
            write_utf8_file(anno_path, text);
        } else {
            morvane::closing(global(module, "open")(anno_path, "w"), [&](py::handle f) {
                global(module, "unparse")(document_dict(doc), f, py::arg("full_document") = false,
                                          py::arg("pretty") = true);
            });
        }
    }
    morvane::print("Write image sets");

    // Written whole or not at all: a list that cannot be written leaves the
    // earlier one as it was.
    morvane::write_whole(module, output_anno_txt,
                         [&](py::handle f) { f.attr("write")(py::str("\n").attr("join")(lines)); });
    morvane::print("OK");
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
