// PicReader's image loading: the optional pre-cache of square, pre-resized
// images filled at construction, and the loading of one image.
#include "image_feeder.hpp"

namespace image_feeder {

namespace {

using morvane::Args;
using morvane::global;

// Pillow's way: open, convert to RGB, resize to (side, side).
py::object load_with_pillow(py::handle module, py::handle path, py::handle side) {
    py::object image = global(module, "Image").attr("open")(path).attr("convert")("RGB");
    return image.attr("resize")(py::make_tuple(side, side));
}

// OpenCV's way: decode as colour, BGR to RGB, resize, back to a Pillow image.
py::object load_with_opencv(py::handle module, py::handle path, py::handle side) {
    py::object cv2 = global(module, "cv2");
    py::object pixels = cv2.attr("imread")(path, cv2.attr("IMREAD_COLOR"));
    pixels = cv2.attr("cvtColor")(pixels, cv2.attr("COLOR_BGR2RGB"));
    pixels = cv2.attr("resize")(pixels, py::make_tuple(side, side));
    return global(module, "Image").attr("fromarray")(pixels);
}

// Pillow's refusal of an image over its pixel limit.
bool is_decompression_bomb(py::handle module, py::error_already_set& error) {
    py::object image = global(module, "Image");
    PyObject* bomb = PyObject_GetAttrString(image.ptr(), "DecompressionBombError");
    if (bomb == nullptr) {
        PyErr_Clear();
        return false;
    }
    const bool matches = error.matches(bomb);
    Py_DECREF(bomb);
    return matches;
}

// Whether the path holds a NUL, which no file name can: OpenCV would cut
// the path there and read another file.
bool holds_nul(py::handle path) {
    py::object text = morvane::fspath_or_null(path);
    if (!text) return false;
    const py::object nul =
        PyBytes_Check(text.ptr()) ? py::object(py::bytes("\0", 1)) : py::object(py::str("\0", 1));
    return morvane::ok(PySequence_Contains(text.ptr(), nul.ptr())) > 0;
}

py::object get_all_img(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::dict kwargs = keywords(a);

    py::object side = kwargs.attr("get")("scale_size", 256);
    py::object buffer = self.attr("cache_img_buff");
    for (py::handle record : py::object(self.attr("pic_list"))) {
        py::object path = image_path(module, self, record.attr("sub_path"));
        // Ordinary failures fall back and finally skip the image; an
        // interrupt or exit goes through.
        try {
            buffer[path] = load_with_pillow(module, path, side);
            continue;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            morvane::print(py::str("img_path:{} can not by PILloaded").format(path));
            // OpenCV would decode what Pillow refused for its size and so get
            // round the pixel limit: such an image stays out.
            if (is_decompression_bomb(module, e)) continue;
            if (holds_nul(path)) continue;  // cannot be read, as Pillow found
        }
        try {
            buffer[path] = load_with_opencv(module, path, side);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            morvane::print(py::str("img_path:{} can not by cv2 loaded").format(path));
        }
    }
    return py::none();
}

py::object load_image(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::handle directory = a.arg("directory");
    if (morvane::truth(self.attr("cache_img"))) {
        py::object buffer = self.attr("cache_img_buff");
        if (morvane::ok(PySequence_Contains(buffer.ptr(), directory.ptr())))
            return buffer[directory];  // the cached object itself, shared by every read
    }
    return global(module, "Image").attr("open")(directory).attr("convert")("RGB");
}

}  // namespace

std::vector<morvane::Member> image_cache_methods() {
    return {
        morvane::method("_get_all_img", get_all_img, {"self", "**kwargs"},
                        "Decode every listed image once into cache_img_buff, "
                        "scale_size by scale_size."),
        morvane::method("_load_image", load_image, {"self", "directory"},
                        "The RGB image at the path `directory`: the cached one when there is "
                        "one, else decoded from the file."),
    };
}

}  // namespace image_feeder
