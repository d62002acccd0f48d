// The concerns of the test-only module array_probe, which drives the
// layer's array and lock-released loop helpers from Python.
#pragma once

#include "morvane/arrays.hpp"
#include "morvane/native.hpp"

namespace array_probe {

namespace py = pybind11;

// read, info
void def_reads(morvane::Module& m);
// column_sums, failing_loop, wait_released
void def_loops(morvane::Module& m);

}  // namespace array_probe
