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
        total = morvane::add(total, epochs);
        py::object row = np.attr("array")(vector);
        products.append(morvane::mul(row, epochs));
    }
    py::object weighted =
        np.attr("sum")(np.attr("stack")(products, py::arg("axis") = 0), py::arg("axis") = 0);
    // An all-zero schedule has no mean; NumPy would hand back NaN silently.
    if (morvane::eq(total, py::int_(0)))
        morvane::raise(PyExc_ValueError,
                       "the schedule's epochs add up to 0: it has no epoch-weighted mean");
    py::object mean = morvane::truediv(weighted, total);

    py::object block = morvane::floordiv(py::int_(py::len(mean)), repeat);
    py::object count = morvane::to_index(repeat);
    const Py_ssize_t blocks = PyLong_AsSsize_t(count.ptr());
    if (blocks == -1 && PyErr_Occurred()) morvane::rethrow();
    // The blocks as rows of one view of the mean, not one slice per block:
    // their count may lie far beyond the vector's length (all of them empty).
    py::object shown;
    if (blocks <= 0) {
        shown = np.attr("stack")(py::list(), py::arg("axis") = 0);  // NumPy's error for none
    } else {
        py::object stop = morvane::mul(py::int_(blocks), block);
        py::object head =
            mean[py::object(own(PySlice_New(py::int_(0).ptr(), stop.ptr(), nullptr)))];
        py::tuple rest = py::tuple(py::object(mean.attr("shape"))[py::slice(1, PY_SSIZE_T_MAX, 1)]);
        py::object rows = head.attr("reshape")(
            own(PySequence_Concat(py::make_tuple(blocks, block).ptr(), rest.ptr())));
        shown = np.attr("mean")(rows, py::arg("axis") = 0);
    }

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
