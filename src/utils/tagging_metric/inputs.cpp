// What the native code accepts and the module globals it reads per call.
#include "tagging_metric.hpp"

namespace tagging_metric {

// Sorts arrays by dtype into the element types the kernels take, reads them into matching buffers,
// and fetches the module globals a call depends on. An empty optional means there is no native
// form for the value. def_curve stores the function it registers in own_voc_ap, and global_is
// compares the module's current binding with it, so a rebound name is noticed.
morvane::Original own_voc_ap, own_precision_recall_one_class;
const morvane::Name voc_ap_name{"voc_ap"};
const morvane::Name precision_recall_name{"precision_recall_one_class"};

bool global_is(py::handle module, const morvane::Name& name, const morvane::Original& original) {
    return original.is(morvane::global_or(module, name, py::handle()));
}

std::optional<double> eps_now(py::handle module) {
    py::object eps = morvane::global(module, "kEps");
    py::object np = morvane::global(module, "np");
    if (!PyFloat_CheckExact(eps.ptr()) && !py::type::handle_of(eps).is(np.attr("float64")))
        return std::nullopt;
    return PyFloat_AsDouble(eps.ptr());
}

// Read per call because np.setbufsize can change it, and numpy_sum's block boundaries affect
// rounding. A result of 0 makes numpy_sum use one block.
size_t bufsize_now(py::handle module) {
    py::object size = morvane::global(module, "np").attr("getbufsize")();
    const Py_ssize_t n = PyLong_AsSsize_t(size.ptr());
    // -1 is also a valid integer, so only a pending Python error marks failure.
    if (n == -1 && PyErr_Occurred()) morvane::rethrow();
    return n > 0 ? static_cast<size_t>(n) : 0;
}

std::optional<Elem> label_elem(const morvane::ArrayInfo& info) {
    switch (info.kind) {
        case 'f':
            if (info.itemsize == 8) return Elem::real;
            if (info.itemsize == 4) return Elem::single;
            if (info.itemsize == 2) return Elem::half;
            return std::nullopt;  // longdouble
        case 'b':
        case 'i':
            return Elem::signed_int;  // cumsum gives int64
        case 'u':
            return Elem::unsigned_int;  // cumsum gives uint64, whatever the width
        default:
            return std::nullopt;
    }
}

// Only uint64 stays unsigned: 2**63 does not fit int64, while a uint8 200 does.
std::optional<Elem> score_elem(const morvane::ArrayInfo& info) {
    const std::optional<Elem> elem = label_elem(info);
    // Narrower unsigned scores keep their order and equalities as int64.
    if (elem == Elem::unsigned_int && info.itemsize < 8) return Elem::signed_int;
    return elem;
}

// The buffer's element type must match stored_t of the same Elem, because the kernels cast the
// untyped data pointer to it.
std::unique_ptr<morvane::ArrayData> read_elem(py::handle value, Elem elem) {
    switch (elem) {
        case Elem::real:
            return std::make_unique<morvane::ArrayBuffer<double>>(value);
        case Elem::single:
        case Elem::half:  // widened to float32 by NumPy, exactly
            return std::make_unique<morvane::ArrayBuffer<float>>(value);
        case Elem::signed_int:
            return std::make_unique<morvane::ArrayBuffer<std::int64_t>>(value);
        case Elem::unsigned_int:
            return std::make_unique<morvane::ArrayBuffer<std::uint64_t>>(value);
    }
    morvane::raise(PyExc_SystemError, "unknown element type");
}

// The ndim tests come first so that shape[0] exists when read. Two empty arrays pass.
bool well_formed(const morvane::ArrayInfo& a, const morvane::ArrayInfo& b) {
    return a.ndim() == 1 && b.ndim() == 1 && a.shape[0] == b.shape[0];
}

// voc_ap calls this after numpy_voc_ap, so an error NumPy raises itself comes first. Inputs that
// are not arrays are let through.
void refuse_mismatch(const char* a_name, py::handle a, const morvane::ArrayInfo& a_info,
                     const char* b_name, py::handle b, const morvane::ArrayInfo& b_info) {
    if (!a_info.ndarray || !b_info.ndarray || well_formed(a_info, b_info)) return;
    // Lengths 3 and 5 give "rec length 3 is different from prec length 5".
    if (a_info.ndim() == 1 && b_info.ndim() == 1)
        morvane::raise(PyExc_ValueError, std::string(a_name) + " length " +
                                             std::to_string(a_info.shape[0]) +
                                             " is different from " + b_name + " length " +
                                             std::to_string(b_info.shape[0]));
    morvane::raise(PyExc_ValueError, std::string(a_name) + " and " + b_name +
                                         " must be one-dimensional, not of shapes " +
                                         morvane::str(a.attr("shape")) + " and " +
                                         morvane::str(b.attr("shape")));
}

}  // namespace tagging_metric
