/*
 * Moves numeric data between numpy and C++ loops. ArrayData asks numpy for an array with the
 * wanted type and layout, then holds its buffer until destruction, so the pointer stays usable
 * meanwhile; float64_array copies results the other way. A failure caught in a loop is turned into
 * a Python error afterwards, by a call that needs the interpreter lock.
 */
#include "morvane/arrays.hpp"

#include <sched.h>

#include <cstring>

#include "morvane/runtime.hpp"

namespace morvane {

namespace {

py::object numpy() { return own(PyImport_ImportModule("numpy")); }

}  // namespace

ArrayInfo array_info(py::handle value) {
    ArrayInfo info;
    py::object np = numpy();
    py::object ndarray = np.attr("ndarray");
    // Anything but an ndarray gives the default ArrayInfo rather than an error.
    if (!ok(PyObject_IsInstance(value.ptr(), ndarray.ptr()))) return info;
    info.ndarray = true;
    // An exact type match: an instance of an ndarray subclass sets `ndarray` but not
    // `plain_ndarray`.
    info.plain_ndarray = Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(ndarray.ptr());
    for (py::handle extent : py::tuple(value.attr("shape"))) {
        const Py_ssize_t n = PyLong_AsSsize_t(extent.ptr());
        if (n == -1 && PyErr_Occurred()) rethrow();
        info.shape.push_back(n);
    }
    py::object dtype = value.attr("dtype");
    const std::string kind = str(dtype.attr("kind"));
    info.kind = kind.empty() ? 0 : kind[0];
    info.itemsize = PyLong_AsSsize_t(py::object(dtype.attr("itemsize")).ptr());
    if (info.itemsize == -1 && PyErr_Occurred()) rethrow();
    return info;
}

ArrayData::ArrayData(py::handle value, const char* dtype, size_t itemsize) {
    // Aligned, C order, base class: what a typed pointer may walk over.
    py::list requirements;
    for (const char* flag : {"C", "A", "E"}) requirements.append(py::str(flag));
    array_ = numpy().attr("require")(value, py::str(dtype), requirements);
    ok(PyObject_GetBuffer(array_.ptr(), &view_, PyBUF_C_CONTIGUOUS));
    if (view_.itemsize != static_cast<Py_ssize_t>(itemsize)) {
        // The destructor does not run when a constructor throws, so the buffer is released by hand
        // here.
        PyBuffer_Release(&view_);
        raise(PyExc_SystemError,
              std::string("buffer of ") + dtype + " has an unexpected item size");
    }
    has_view_ = true;
    size_ = static_cast<size_t>(view_.len / view_.itemsize);
    for (int d = 0; d < view_.ndim; ++d) shape_.push_back(view_.shape[d]);
}

ArrayData::~ArrayData() {
    if (has_view_) PyBuffer_Release(&view_);
}

// Compares object identity: numpy.require returns its argument itself when that already meets the
// demands. A base-class view made for a subclass instance gives false, even over the same memory.
bool ArrayData::shares_memory_with(py::handle value) const { return array_.is(value); }

py::object float64_scalar(double value) { return numpy().attr("float64")(py::float_(value)); }

py::object float64_array(const std::vector<double>& values) {
    py::object array = numpy().attr("empty")(py::int_(values.size()), py::str("float64"));
    Py_buffer view;
    ok(PyObject_GetBuffer(array.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE));
    // The data() of an empty vector may be null, which memcpy must not be given.
    if (!values.empty()) std::memcpy(view.buf, values.data(), values.size() * sizeof(double));
    PyBuffer_Release(&view);
    return array;
}

void raise_loop_failure(std::exception_ptr failure) {
    // The layer's error boundary knows how each C++ exception maps to a
    // Python one; here it runs with the lock held again.
    if (!guard([&] { std::rethrow_exception(failure); })) rethrow();
}

unsigned available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the cores this process may run on, not those of the machine: pinned to 2 of 16, it
    // gives 2.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    // hardware_concurrency() returns 0 when it cannot tell, hence the floor of one.
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

}  // namespace morvane
