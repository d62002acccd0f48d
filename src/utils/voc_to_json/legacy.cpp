// The older inputs kept for hosts that still use them: the box list (one box
// per line) and the copying of listed image files between directories.
#include "voc_to_json.hpp"

namespace voc_to_json {

namespace {

// Searches from the end, so "a/b/7.jpg" gives "7.jpg"; a path without a slash comes back as the
// same object.
py::object base_name(py::handle path) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(path.ptr());
    const Py_ssize_t slash = PyUnicode_FindChar(path.ptr(), '/', 0, n, -1);
    if (slash == -1) return py::reinterpret_borrow<py::object>(path);
    return own(PyUnicode_Substring(path.ptr(), slash + 1, n));
}

// Cuts at the first dot, not the last: "12.v2.jpg" gives "12".
py::object before_first_dot(py::handle text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    const Py_ssize_t dot = PyUnicode_FindChar(text.ptr(), '.', 0, n, 1);
    if (dot == -1) return py::reinterpret_borrow<py::object>(text);
    return own(PyUnicode_Substring(text.ptr(), 0, dot));
}

// Each line is one box: "a/7.jpg 10 20 30 40 3" has the image path first, the class id last and
// the corners between. An image with several boxes therefore recurs on several lines, and is
// opened again for each.
py::object parse(const Args& a) {
    py::handle module = a.module();
    py::list lines = read_lines(module, a.arg("input_txt"));
    py::list images;
    py::list annotations;
    py::set seen;
    py::str space(" ");
    for (py::handle line : lines) {
        py::list fields = without_line_feed(line).attr("split")(space);
        py::object first = fields[0];
        py::object base = base_name(first);
        // The id comes from the file name alone, so "0007.jpg" gets 7; unlike read_image_records,
        // there is no fallback to a running count.
        py::object image_id = int_of_float(before_first_dot(base));
        py::object image = global(module, "Image").attr("open")(first);
        py::object size = image.attr("size");
        py::object width = size[py::int_(0)];
        py::object height = size[py::int_(1)];
        image.attr("close")();  // one open image at a time
        // Only the first line with a given base name makes an image record; later ones add just
        // their annotation, which joins it through the same image_id.
        if (!seen.contains(base)) {
            seen.add(base);
            py::dict record;
            record["file_name"] = base;
            record["id"] = image_id;
            record["width"] = width;
            record["height"] = height;
            images.append(record);
        }
        // Drops the path and the class id: six fields leave the slice 1 to 5, four corner texts.
        py::object corners =
            own(PyList_GetSlice(fields.ptr(), 1, PyList_GET_SIZE(fields.ptr()) - 1));
        py::dict record;
        record["image_id"] = image_id;
        record["bbox"] = global(module, "bbox_transform")(corners);
        record["category_id"] = int_of_float(fields[PyList_GET_SIZE(fields.ptr()) - 1]);
        // The counter lives in the module and is shared with read_image_records, so ids go on from
        // one call to the next instead of restarting.
        py::object anno_id = morvane::global(module, names::anno_id);
        record["id"] = anno_id;
        record["area"] = py::float_(1.1);
        record["iscrowd"] = py::int_(0);
        morvane::set_global(module, names::anno_id, morvane::add(anno_id, py::int_(1)));
        annotations.append(record);
    }
    return py::make_tuple(images, annotations);
}

// The same file_name is joined to both prefixes. Records from parse hold bare base names, so
// old_prefix must then be the directory that directly holds the files. shutil.copyfile creates no
// directories and replaces an existing target; an error ends the loop, leaving earlier copies in
// place.
py::object copy_images(const Args& a) {
    py::handle module = a.module();
    py::object path_join = global(module, "os").attr("path").attr("join");
    for (py::handle image : a.arg("images")) {
        py::object name = image[py::str("file_name")];
        global(module, "shutil")
            .attr("copyfile")(path_join(a.arg("old_prefix"), name),
                              path_join(a.arg("new_prefix"), name));
    }
    return py::none();
}

}  // namespace

void def_legacy_reader(morvane::Module& m) {
    m.def("parse", parse, {"input_txt", "/"},
          "Reads a box list (image path, corners and class id per line) into the pair "
          "of image records and annotation records.");
}

void def_copy(morvane::Module& m) {
    m.def("_cp", copy_images, {"images", "old_prefix", "new_prefix"},
          "Copies the file of every image record from old_prefix to new_prefix (content only).");
}

}  // namespace voc_to_json
