// The class map file: "class_id:class_name" lines into a mapping from class
// name to integer id, each failure a ValueError naming its line.
#include "image_feeder.hpp"

namespace image_feeder {

namespace {

using morvane::Args;
using morvane::global;

// six.raise_from(ValueError(message), None) inside the `except` block of
// `caught`: the new error has no cause and hides the caught one.
py::object raise_from_none(py::handle module, py::error_already_set& caught, py::handle message) {
    return morvane::while_handling(caught, [&] {
        py::object error = global(module, "ValueError")(message);
        return global(module, "six").attr("raise_from")(error, py::none());
    });
}

// Only a ValueError is reworded; a TypeError, for instance, leaves as it was raised.
py::object parse(const Args& a) {
    py::handle module = a.module();
    try {
        return a.arg("function")(a.arg("value"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        py::object message = a.arg("fmt").attr("format")(e.value());
        raise_from_none(module, e, message);
    }
    // Reached only if the module's raise_from returns without raising.
    return py::none();
}

py::object read_classes(const Args& a) {
    py::handle module = a.module();
    py::dict result;
    morvane::closing(global(module, "open")(a.arg("csv_file")), [&](py::handle f) {
        Py_ssize_t line_num = 0;
        for (py::handle line : f) {
            // A blank line, even at the end of the file, splits into a single empty field and is
            // refused as badly formatted.
            py::object row = line.attr("strip")().attr("split")(":");
            py::object class_id, class_name;
            try {
                // The slice drops anything after a second colon: "3:cat:x" gives 3 and cat. A line
                // without a colon yields one field, and the unpacking fails with the ValueError
                // caught below.
                std::vector<py::object> pair = morvane::unpack(row[py::slice(0, 2, 1)], 2);
                class_id = pair[0];
                class_name = pair[1];
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError)) throw;
                raise_from_none(
                    module, e,
                    py::str("line {}: format should be 'class_id:class_name'").format(line_num));
                morvane::unbound_local("class_id");  // a raise_from that did not raise
            }
            // The doubled braces survive this format call as a single pair, which _parse fills
            // with the error text.
            class_id = global(module, "_parse")(
                class_id, global(module, "int"),
                py::str("line {}: malformed class ID: {{}}").format(line_num));
            // Only names must be unique; two names may share an id. The id is parsed first, so a
            // line wrong in both ways is reported for its id.
            if (morvane::ok(PyDict_Contains(result.ptr(), class_name.ptr())))
                morvane::raise_with(
                    PyExc_ValueError,
                    py::str("line {}: duplicate class name: '{}'").format(line_num, class_name));
            // The name keeps any space after the colon, as only the ends of the whole line were
            // stripped, while int ignores spaces around the id.
            result[class_name] = class_id;
            ++line_num;
        }
    });
    return std::move(result);
}

}  // namespace

void def_class_map(morvane::Module& m) {
    // _read_classes finds _parse in the module's globals when it runs, so it can be registered
    // first.
    m.def("_read_classes", read_classes, {"csv_file"},
          "Read a class map file of \"class_id:class_name\" lines into {class_name: class_id}.");
    m.def("_parse", parse, {"value", "function", "fmt"},
          "function(value); a ValueError becomes ValueError(fmt.format(error)) with its "
          "chaining suppressed.");
}

}  // namespace image_feeder
