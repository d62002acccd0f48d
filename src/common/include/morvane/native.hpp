// Everything a module of the package includes.
#pragma once

#include "morvane/calls.hpp"
#include "morvane/errors.hpp"
#include "morvane/files.hpp"
#include "morvane/function.hpp"
#include "morvane/module.hpp"
#include "morvane/paths.hpp"
#include "morvane/runtime.hpp"
