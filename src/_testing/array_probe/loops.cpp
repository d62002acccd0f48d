// C++ loops run with the interpreter lock released, on one or more threads.
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "array_probe.hpp"

namespace array_probe {

namespace {

using morvane::Args;

size_t size_arg(const Args& a, const char* name) {
    const Py_ssize_t n = PyLong_AsSsize_t(a.arg(name).ptr());
    if (n == -1 && PyErr_Occurred()) morvane::rethrow();
    return static_cast<size_t>(n);
}

// column_sums(matrix, threads) -> float64 array: each column of a 2-D array
// added up in row order, one task per column.
py::object column_sums(const Args& a) {
    morvane::ArrayBuffer<double> matrix(a.arg("matrix"));
    if (matrix.ndim() != 2) morvane::raise(PyExc_ValueError, "a two-dimensional array is needed");
    const size_t rows = static_cast<size_t>(matrix.shape()[0]);
    const size_t cols = static_cast<size_t>(matrix.shape()[1]);
    std::vector<double> sums(cols, 0.0);
    morvane::parallel_for(cols, static_cast<unsigned>(size_arg(a, "threads")), [&](size_t c) {
        double total = 0.0;
        for (size_t r = 0; r < rows; ++r) total += matrix[r * cols + c];
        sums[c] = total;
    });
    return morvane::float64_array(sums);
}

// failing_loop(count, fail_at, kind, threads): task `fail_at` throws the
// C++ exception named by `kind`; returns how many tasks ran when none fails.
py::object failing_loop(const Args& a) {
    const size_t count = size_arg(a, "count");
    const size_t fail_at = size_arg(a, "fail_at");
    const std::string kind = morvane::str(a.arg("kind"));
    std::atomic<size_t> ran{0};
    morvane::parallel_for(count, static_cast<unsigned>(size_arg(a, "threads")), [&](size_t i) {
        ++ran;
        if (i != fail_at) return;
        if (kind == "value")
            throw morvane::Error(PyExc_ValueError, "task " + std::to_string(i) + " failed");
        if (kind == "index") throw py::index_error("task " + std::to_string(i) + " out of range");
        if (kind == "memory") throw std::bad_alloc();
        throw std::runtime_error("task " + std::to_string(i) + " broke");
    });
    return py::int_(ran.load());
}

// wait_released(flag, timeout): with the lock released, waits until the
// first byte of the uint8 array `flag` becomes non-zero, which only another
// Python thread can make happen meanwhile; False after `timeout` seconds.
py::object wait_released(const Args& a) {
    morvane::ArrayBuffer<std::uint8_t> flag(a.arg("flag"));
    if (!flag.shares_memory_with(a.arg("flag")) || flag.size() == 0)
        morvane::raise(PyExc_ValueError, "flag must be a non-empty contiguous uint8 array");
    const double timeout = PyFloat_AsDouble(a.arg("timeout").ptr());
    if (timeout == -1.0 && PyErr_Occurred()) morvane::rethrow();
    bool seen = false;
    morvane::without_gil([&] {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        const volatile std::uint8_t* byte = flag.data();
        while (!(seen = *byte != 0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    return py::bool_(seen);
}

}  // namespace

void def_loops(morvane::Module& m) {
    m.def("column_sums", column_sums, {"matrix", "threads"});
    m.def("failing_loop", failing_loop, {"count", "fail_at", "kind", "threads"});
    m.def("wait_released", wait_released, {"flag", "timeout"});
}

}  // namespace array_probe
