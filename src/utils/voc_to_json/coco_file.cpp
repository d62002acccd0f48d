// The whole conversion: label list, records, categories and the COCO-style
// annotation file written as one line of JSON.
#include <cstring>

#include "voc_to_json.hpp"

namespace voc_to_json {

namespace {

// The encoder writes ASCII only, so its bytes are the text's characters.
py::object ascii_text(const std::string& bytes) {
    py::object text = own(PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127));
    std::memcpy(PyUnicode_DATA(text.ptr()), bytes.data(), bytes.size());
    return text;
}

// Writes `doc` as json.dump does. With `rows`, the list `slot` under
// "annotations" stands for them; should json have to write the document, it
// gets their dicts there instead, so its bytes and errors are as ever.
void write_document(py::handle module, py::handle path, py::dict doc, py::handle slot,
                    const std::vector<AnnotationRow>* rows) {
    std::string text;
    const bool native = encode_json(doc.ptr(), text, slot.ptr(), rows);
    if (!native && rows != nullptr) {
        AnnotationDicts dicts;
        py::list records;
        for (const AnnotationRow& row : *rows) records.append(dicts.make(row));
        doc["annotations"] = records;
    }
    // Written whole or not at all: a late failure (a value json refuses
    // midway) leaves the earlier file as it was.
    morvane::write_whole(module, path, [&](py::handle file) {
        if (native)
            file.attr("write")(ascii_text(text));
        else
            global(module, "json").attr("dump")(doc, file);
    });
}

py::object begin(const Args& a) {
    CollectorPause pause;  // first made, last undone: after the records are freed
    py::handle module = a.module();
    py::handle input_txt = a.arg("input_txt"), label_txt = a.arg("label_txt"),
               output_json = a.arg("output_json"), image_prefix = a.arg("image_prefix");
    morvane::log(
        module, "info",
        own(PyUnicode_Format(py::str("begin parse %s").ptr(), py::make_tuple(input_txt).ptr())));
    py::object labels =
        global(module, "get_class_info")(label_txt, py::arg("remove_first") = false);
    module.attr("label_dict") = labels;
    morvane::log(module, "info", global(module, "label_dict"));

    // While parse_xml is the module's own, its annotations are kept as rows,
    // not dicts: a fraction of the memory to hold while the images and VOC
    // files are read, and written straight into the text. A host's
    // replacement is called, and its mapping read, as ever.
    py::object parse_xml = global(module, "parse_xml");
    py::object images, annotations, count;
    std::vector<AnnotationRow> rows;
    const bool own_records = is_own_parse_xml(parse_xml);
    if (own_records) {
        ImageRecords records = read_image_records(module, input_txt, image_prefix, &rows);
        images = records.images;
        annotations = records.annotations;  // empty: the rows' place in the document
        count = py::int_(records.count);
    } else {
        py::object meta = parse_xml(input_txt, image_prefix);
        images = meta[py::str("images")];
        annotations = meta[py::str("annotations")];
        meta[py::str("old_prefix")];
        count = meta[py::str("count")];
    }

    py::list categories;
    Py_ssize_t position = 0;
    for (py::handle name : global(module, "label_dict")) {
        if (position != 0) {
            py::dict category;
            category["id"] = py::int_(position);
            category["name"] = name;
            categories.append(category);
        }
        ++position;
    }

    py::dict doc;
    doc["info"] = py::str("info");
    doc["licenses"] = py::str("ulmenor");
    doc["image_nums"] = count;
    doc["images"] = images;
    doc["annotations"] = annotations;
    doc["categories"] = categories;
    morvane::log(module, "info", "begin dump");

    py::object path = global(module, "os").attr("path");
    py::object directory = path.attr("dirname")(output_json);
    if (morvane::truth(directory) && !morvane::truth(path.attr("exists")(directory)))
        global(module, "os").attr("makedirs")(directory);
    write_document(module, output_json, doc, annotations, own_records ? &rows : nullptr);
    return py::none();
}

py::object convert_voc_to_json(const Args& a) {
    global(a.module(), "begin")(a.arg("input_path"), a.arg("label_txt"), a.arg("json_path"),
                                a.arg("image_prefix"));
    return py::none();
}

}  // namespace

void def_coco_file(morvane::Module& m) {
    m.def("begin", begin, {"input_txt", "label_txt", "output_json", "image_prefix"},
          "Converts the VOC annotation files of an image-annotation list into one "
          "COCO-style annotation file at output_json.");
    m.def("_convert_voc_to_json", convert_voc_to_json,
          {"input_path", "label_txt", "json_path", {"image_prefix", py::str("")}},
          "The conversion entry: begin(input_path, label_txt, json_path, image_prefix).");
}

}  // namespace voc_to_json
