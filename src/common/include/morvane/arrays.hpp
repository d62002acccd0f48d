// NumPy arrays as C++ loops read them, and running such loops with the
// interpreter lock released.
//
// Arrays are read through the buffer protocol, after NumPy itself has turned
// the value into an aligned, C-contiguous base-class array of the wanted
// element type (numpy.require): any dtype, strides, views, empty and 0-d
// arrays, and anything else NumPy accepts as an array. When the caller's
// array already has that form its memory is read in place; otherwise NumPy
// makes the copy. Nothing ever writes to the caller's array.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "morvane/errors.hpp"

namespace morvane {

namespace py = pybind11;

// The NumPy name of the element type a buffer is read as.
template <class T>
struct numpy_type;
template <>
struct numpy_type<double> {
    static constexpr const char* name = "float64";
};
template <>
struct numpy_type<float> {
    static constexpr const char* name = "float32";
};
template <>
struct numpy_type<std::int64_t> {
    static constexpr const char* name = "int64";
};
template <>
struct numpy_type<std::int32_t> {
    static constexpr const char* name = "int32";
};
template <>
struct numpy_type<std::uint64_t> {
    static constexpr const char* name = "uint64";
};
template <>
struct numpy_type<std::uint8_t> {
    static constexpr const char* name = "uint8";
};

// What a value is as an array, read from its attributes without converting
// it: whether it is a numpy.ndarray, and exactly one (no subclass, whose
// operations may mean something else), and for an ndarray its shape and its
// dtype's kind character ('b', 'i', 'u', 'f', 'c', 'O', 'M', ...) and item
// size.
struct ArrayInfo {
    bool ndarray = false;        // an instance of numpy.ndarray or of a subclass
    bool plain_ndarray = false;  // exactly numpy.ndarray
    std::vector<Py_ssize_t> shape;
    char kind = 0;
    Py_ssize_t itemsize = 0;

    size_t ndim() const { return shape.size(); }
};
ArrayInfo array_info(py::handle value);

// The values of an array as one read-only, C-contiguous run of `itemsize`
// byte elements. Holds the array it reads (and the buffer export, which
// keeps NumPy from resizing it), so the memory stays valid while the
// interpreter lock is released; it must be made and destroyed with the lock
// held.
class ArrayData {
public:
    ArrayData(py::handle value, const char* dtype, size_t itemsize);
    ~ArrayData();
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;

    const void* data() const { return view_.buf; }
    size_t size() const { return size_; }  // number of elements (1 for a 0-d array)
    const std::vector<Py_ssize_t>& shape() const { return shape_; }
    size_t ndim() const { return shape_.size(); }
    // Whether the caller's own memory is read (no copy was needed).
    bool shares_memory_with(py::handle value) const;

private:
    py::object array_;
    Py_buffer view_{};
    bool has_view_ = false;
    size_t size_ = 0;
    std::vector<Py_ssize_t> shape_;
};

// ArrayData of a given C element type.
template <class T>
class ArrayBuffer : public ArrayData {
public:
    explicit ArrayBuffer(py::handle value) : ArrayData(value, numpy_type<T>::name, sizeof(T)) {}
    const T* data() const { return static_cast<const T*>(ArrayData::data()); }
    T operator[](size_t i) const { return data()[i]; }
};

// numpy.float64(value).
py::object float64_scalar(double value);
// A new one-dimensional float64 array holding `values`.
py::object float64_array(const std::vector<double>& values);

// Runs `body` with the interpreter lock released. `body` must not touch
// Python objects; a C++ exception it throws (morvane::Error, or a pybind11
// exception type such as py::index_error, for a chosen Python exception;
// std::bad_alloc for MemoryError) is raised as that Python exception once
// the lock is held again.
void raise_loop_failure(std::exception_ptr failure);

template <class F>
void without_gil(F&& body) {
    std::exception_ptr failure;
    PyThreadState* saved = PyEval_SaveThread();
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    PyEval_RestoreThread(saved);
    if (failure) raise_loop_failure(failure);
}

// How many CPUs the calling thread may run on (its affinity mask; at least 1).
unsigned available_cores();

// Runs task(i) for every i in [0, count), each exactly once, on up to
// `threads` threads (the calling one included) with the interpreter lock
// released. Tasks must be independent of each other and must not touch
// Python objects. A task taking a second parameter also gets the number of
// the thread running it, in [0, threads), for scratch space of its own.
// After the first failure no further task starts; that failure is raised
// as in without_gil once all threads have finished.
template <class F>
void parallel_for(size_t count, unsigned threads, F&& task) {
    without_gil([&] {
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::exception_ptr failure;
        std::mutex failure_lock;
        auto work = [&](unsigned worker) noexcept {
            for (;;) {
                if (failed.load(std::memory_order_relaxed)) return;
                const size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= count) return;
                try {
                    if constexpr (std::is_invocable_v<F&, size_t, unsigned>) {
                        task(i, worker);
                    } else {
                        (void)worker;
                        task(i);
                    }
                } catch (...) {
                    std::lock_guard<std::mutex> hold(failure_lock);
                    if (!failure) failure = std::current_exception();
                    failed = true;
                }
            }
        };
        std::vector<std::thread> helpers;
        const size_t wanted = threads > 1 && count > 1 ? std::min<size_t>(threads, count) - 1 : 0;
        try {
            for (size_t t = 0; t < wanted; ++t)
                helpers.emplace_back(work, static_cast<unsigned>(t + 1));
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones running share the work.
        }
        work(0);
        for (std::thread& helper : helpers) helper.join();
        if (failure) std::rethrow_exception(failure);
    });
}

}  // namespace morvane
