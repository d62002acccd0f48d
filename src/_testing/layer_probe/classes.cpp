// Classes as class statements make them, on three kinds of base: a plain
// Python class with its own __init__ (json.JSONEncoder), a third-party class
// (torch's Dataset) and a class whose bases declare properties and a
// metaclass (albumentations' CoarseDropout).
#include "layer_probe.hpp"

namespace layer_probe {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

// --- SetEncoder(json.JSONEncoder): sets written as lists

py::object encoder_init(const Args& a) {
    py::handle self = a.arg("self");
    // The "**kwargs" dictionary holds just the keywords that the parameter list does not name, so
    // sort_sets stays out of it. JSONEncoder.__init__ would refuse that keyword with a TypeError.
    a.super().attr("__init__")(**py::reinterpret_borrow<py::dict>(a.arg("kwargs")));
    // Kept as given, without conversion: SetEncoder(sort_sets=1) stores 1, while the `sorting`
    // setter stores a bool.
    py::setattr(self, "sort_sets", a.arg("sort_sets"));
    return py::none();
}

// JSONEncoder calls default() for a value it cannot write itself and then encodes what comes back.
// Sets and frozensets become lists here; other values go to the base method, which raises
// TypeError.
py::object encoder_default(const Args& a) {
    py::handle o = a.arg("o");
    if (!PyAnySet_Check(o.ptr())) return a.super().attr("default")(o);
    // Sorting needs elements that compare with one another, so {1, "a"} raises TypeError here.
    // With sort_sets false, the list below takes the set's own iteration order instead.
    if (morvane::truth(a.arg("self").attr("sort_sets"))) return global(a.module(), "sorted")(o);
    return own(PySequence_List(o.ptr()));
}

py::object encoder_sorting(const Args& a) { return a.arg("self").attr("sort_sets"); }

py::object encoder_set_sorting(const Args& a) {
    py::setattr(a.arg("self"), "sort_sets", py::bool_(morvane::truth(a.arg("value"))));
    return py::none();
}

py::object encoder_compact(const Args& a) {
    // The class it was reached through is the one called, so a subclass gets an instance of
    // itself. A `separators` in kwargs would be a second value for the same keyword and raises
    // TypeError.
    py::handle cls = a.arg("cls");
    return cls(py::arg("separators") = py::make_tuple(",", ":"),
               **py::reinterpret_borrow<py::dict>(a.arg("kwargs")));
}

py::object encoder_is_set(const Args& a) { return py::bool_(PyAnySet_Check(a.arg("value").ptr())); }

py::object encoder_init_subclass(const Args& a) {
    py::handle cls = a.arg("cls");
    a.super().attr("__init_subclass__")(**py::reinterpret_borrow<py::dict>(a.arg("kwargs")));
    // Python runs this hook for a new subclass, not for SetEncoder itself: class Sub(SetEncoder)
    // gets Sub.subclassed == "Sub".
    py::setattr(cls, "subclassed", cls.attr("__name__"));
    return py::none();
}

// encode() comes back to encoder_default for a set: {2, 1} gives "[1, 2]" with sort_sets true and
// the default separators, and "[1,2]" from an encoder made by compact().
py::object encoder_call(const Args& a) { return a.arg("self").attr("encode")(a.arg("o")); }

py::object encoder_repr(const Args& a) {
    py::object sort_sets = a.arg("self").attr("sort_sets");
    return own(PyUnicode_FromFormat("SetEncoder(sort_sets=%R)", sort_sets.ptr()));
}

void def_set_encoder(morvane::Module& m) {
    m.make_class(
        "SetEncoder", py::make_tuple(global(m.handle(), "JSONEncoder")),
        {
            morvane::class_attribute("kind", py::str("set")),
            morvane::method("__init__", encoder_init,
                            {"self", "*", {"sort_sets", py::bool_(true)}, "**kwargs"}),
            morvane::method("default", encoder_default, {"self", "o"}),
            morvane::property("sorting", encoder_sorting, encoder_set_sorting,
                              "Whether sets are written sorted."),
            morvane::class_method("compact", encoder_compact, {"cls", "**kwargs"}),
            morvane::static_method("is_set", encoder_is_set, {"value"}),
            morvane::method("__init_subclass__", encoder_init_subclass, {"cls", "**kwargs"}),
            morvane::method("__call__", encoder_call, {"self", "o"}),
            morvane::method("__repr__", encoder_repr, {"self"}),
        },
        "JSON encoder that writes sets as lists.");
}

// --- Squares(torch.utils.data.Dataset): pairs (i, i * i + offset)

py::object squares_init(const Args& a) {
    py::handle self = a.arg("self");
    py::setattr(self, "n", a.arg("n"));
    py::setattr(self, "offset", a.arg("offset"));
    return py::none();
}

py::object squares_len(const Args& a) { return a.arg("self").attr("n"); }

py::object squares_getitem(const Args& a) {
    py::handle self = a.arg("self");
    py::handle index = a.arg("index");
    // Negative indexes do not count from the end. The IndexError also ends a plain for loop, which
    // walks an object without __iter__ by asking for 0, 1, 2 and so on until that error.
    if (morvane::lt(index, py::int_(0)) || morvane::ge(index, self.attr("n")))
        morvane::raise(PyExc_IndexError, "Squares index out of range");
    // With offset 1, index 3 gives 9 here and then the pair (3, 10).
    py::object square = morvane::mul(index, index);
    return py::make_tuple(index, morvane::add(square, self.attr("offset")));
}

py::object squares_reduce(const Args& a) {
    // Unpickling calls the class with n alone, which leaves offset at its default 0, then updates
    // the new object from the saved __dict__. Squares(5, offset=2) gets its 2 back in that second
    // step, since a keyword-only argument cannot travel in the tuple.
    py::handle self = a.arg("self");
    return py::make_tuple(py::type::handle_of(self), py::make_tuple(self.attr("n")),
                          self.attr("__dict__"));
}

void def_squares(morvane::Module& m) {
    m.make_class(
        "Squares", py::make_tuple(global(m.handle(), "Dataset")),
        {
            morvane::method("__init__", squares_init, {"self", "n", "*", {"offset", py::int_(0)}}),
            morvane::method("__len__", squares_len, {"self"}),
            morvane::method("__getitem__", squares_getitem, {"self", "index"}),
            morvane::method("__reduce__", squares_reduce, {"self"}),
        },
        "Pairs (i, i * i + offset) for i below n.");
}

// --- Holes(albumentations.CoarseDropout): a fixed count of square holes,
// applied to images and masks only

py::object holes_init(const Args& a) {
    py::handle self = a.arg("self");
    py::handle holes = a.arg("holes"), size = a.arg("size");
    // Equal minimum and maximum leave no range to draw from: the defaults give two holes of 4 by
    // 4.
    a.super().attr("__init__")(
        py::arg("max_holes") = holes, py::arg("max_height") = size, py::arg("max_width") = size,
        py::arg("min_holes") = holes, py::arg("min_height") = size, py::arg("min_width") = size,
        py::arg("fill_value") = a.arg("fill_value"),
        py::arg("always_apply") = a.arg("always_apply"), py::arg("p") = a.arg("p"));
    // holes_init_args names these two, and albumentations reads the named arguments back as
    // attributes when it serialises a transform, so both must be set on the object.
    py::setattr(self, "holes", holes);
    py::setattr(self, "size", size);
    return py::none();
}

py::object holes_targets(const Args& a) {
    py::object all = a.super().attr("targets");
    // A new dictionary, so the base's mapping is not changed. Keys are compared whole: "masks" is
    // not kept.
    py::dict kept;
    for (py::handle item : all.attr("items")()) {
        auto [key, f] = morvane::unpack2(item);
        if (morvane::eq(key, py::str("image")) || morvane::eq(key, py::str("mask"))) kept[key] = f;
    }
    return std::move(kept);
}

py::object holes_init_args(const Args&) { return py::make_tuple("holes", "size", "fill_value"); }

void def_holes(morvane::Module& m) {
    m.make_class("Holes", py::make_tuple(global(m.handle(), "CoarseDropout")),
                 {
                     morvane::method("__init__", holes_init,
                                     {"self",
                                      {"holes", py::int_(2)},
                                      {"size", py::int_(4)},
                                      "*",
                                      {"fill_value", py::int_(0)},
                                      {"always_apply", py::bool_(false)},
                                      {"p", py::float_(1.0)}}),
                     morvane::property("targets", holes_targets),
                     morvane::method("get_transform_init_args_names", holes_init_args, {"self"}),
                 },
                 "CoarseDropout with a fixed count of square holes, on images and masks only.");
}

}  // namespace

// Each class finds its base as a module global, so the module body has to bring in JSONEncoder,
// Dataset and CoarseDropout before this call.
void def_classes(morvane::Module& m) {
    def_set_encoder(m);
    def_squares(m);
    def_holes(m);
}

}  // namespace layer_probe
