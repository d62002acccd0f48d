// PicRecord: one parsed list line, [relative image path, label text].
#include "image_feeder.hpp"

namespace image_feeder {

namespace {

using morvane::Args;

// The class and its __init__ as loading made them, for the direct way of
// making records.
morvane::Original own_class, own_init;
const morvane::Name data_name{"_data"};

py::object record_init(const Args& a) {
    py::setattr(a.arg("self"), "_data", a.arg("row"));
    return py::none();
}

py::object sub_path(const Args& a) { return a.arg("self").attr("_data")[py::int_(0)]; }

py::object label(const Args& a) { return a.arg("self").attr("_data")[py::int_(1)]; }

}  // namespace

RecordMaker::RecordMaker(py::handle module) : record_class_(morvane::global(module, "PicRecord")) {
    if (own_class.is(record_class_)) {
        py::object current_init = record_class_.attr("__init__");
        direct_ = own_init.is(current_init);
    }
}

py::object RecordMaker::operator()(py::handle row) const {
    if (!direct_) return record_class_(row);
    // What object.__new__ and PicRecord.__init__ leave: an instance whose
    // __dict__ holds _data.
    const py::tuple no_args;
    auto* type = reinterpret_cast<PyTypeObject*>(record_class_.ptr());
    py::object record = morvane::own(type->tp_new(type, no_args.ptr(), nullptr));
    morvane::ok(PyObject_SetAttr(record.ptr(), data_name, row.ptr()));
    return record;
}

void def_records(morvane::Module& m) {
    py::object cls = m.make_class(
        "PicRecord", py::tuple(),
        {
            morvane::method("__init__", record_init, {"self", "row"}),
            morvane::property("sub_path", sub_path, nullptr,
                              "Element 0 of _data: the relative image path."),
            morvane::property("label", label, nullptr, "Element 1 of _data: the label text."),
        },
        "One parsed list line: _data is [relative image path, label text].");
    own_init.remember(cls.attr("__init__"));
    own_class.remember(cls);
}

}  // namespace image_feeder
