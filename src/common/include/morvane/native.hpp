// Everything a module of the package includes: the whole layer but
// morvane/arrays.hpp (NumPy arrays read by C++ loops, and threads to run them
// on), which only a module with such loops includes, beside this one.
#pragma once

#include "morvane/calls.hpp"
#include "morvane/chars.hpp"
#include "morvane/errors.hpp"
#include "morvane/files.hpp"
#include "morvane/function.hpp"
#include "morvane/module.hpp"
#include "morvane/numbers.hpp"
#include "morvane/paths.hpp"
#include "morvane/runtime.hpp"
