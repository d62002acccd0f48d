// The display vector: one block of operators, averaged over the schedule's
// epochs and over the repeated copies of the operator list. NumPy does the
// arithmetic, so the values are its doubles and its rounding.
#include "policy_tools.hpp"

namespace policy_tools {

namespace {

using morvane::Args;
using morvane::global;
using morvane::own;

py::object calculate_show_scheduler(const Args& a) {
    py::handle module = a.module();
    py::handle repeat = a.arg("operators_repeat");
    py::object np = global(module, "np");

    py::object total = py::int_(0);
    py::list products;
    for (py::handle pair : a.arg("policy")) {
        auto [epochs, vector] = unpack2(pair);
        total = own(PyNumber_Add(total.ptr(), epochs.ptr()));
        py::object row = np.attr("array")(vector);
        products.append(own(PyNumber_Multiply(row.ptr(), epochs.ptr())));
    }
    py::object weighted = np.attr("sum")(np.attr("stack")(products, py::arg("axis") = 0),
                                         py::arg("axis") = 0);
    // An all-zero schedule has no mean; NumPy would hand back NaN silently.
    if (morvane::eq(total, py::int_(0)))
        morvane::raise(PyExc_ValueError,
                       "the schedule's epochs add up to 0: it has no epoch-weighted mean");
    py::object mean = own(PyNumber_TrueDivide(weighted.ptr(), total.ptr()));

    py::object block = own(PyNumber_FloorDivide(py::int_(py::len(mean)).ptr(), repeat.ptr()));
    py::object count = own(PyNumber_Index(repeat.ptr()));
    const Py_ssize_t blocks = PyLong_AsSsize_t(count.ptr());
    if (blocks == -1 && PyErr_Occurred()) morvane::rethrow();
    py::list slices;
    for (Py_ssize_t i = 0; i < blocks; ++i) {
        py::object start = own(PyNumber_Multiply(py::int_(i).ptr(), block.ptr()));
        py::object stop = own(PyNumber_Multiply(py::int_(i + 1).ptr(), block.ptr()));
        py::object range = own(PySlice_New(start.ptr(), stop.ptr(), nullptr));
        slices.append(mean[range]);
    }
    py::object shown = np.attr("mean")(np.attr("stack")(slices, py::arg("axis") = 0),
                                       py::arg("axis") = 0);

    py::object even = own(PySlice_New(nullptr, nullptr, py::int_(2).ptr()));
    py::object odd = own(PySlice_New(py::int_(1).ptr(), nullptr, py::int_(2).ptr()));
    shown[even] = np.attr("round")(shown[even], 1);
    shown[odd] = py::object(shown[odd]).attr("astype")(np.attr("int64"));
    return own(PySequence_List(shown.ptr()));
}

}  // namespace

void def_display_vector(morvane::Module& m) {
    m.def("calculate_show_scheduler", calculate_show_scheduler,
          {"policy", {"operators_repeat", py::int_(2)}});
}

}  // namespace policy_tools
