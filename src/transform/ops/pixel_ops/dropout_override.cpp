// CoarseDropoutOverride: the library's coarse dropout whose hole size the
// cutout operator sets exactly before each draw.
#include "pixel_ops.hpp"

namespace pixel_ops {

namespace {

using morvane::Args;
using morvane::Name;

const Name min_height{"min_height"};
const Name max_height{"max_height"};
const Name min_width{"min_width"};
const Name max_width{"max_width"};

// 0 < low <= high, as the chained comparison evaluates it.
bool ordered_positive(py::handle low, py::handle high) {
    return morvane::lt(py::int_(0), low) && morvane::le(low, high);
}

py::object reset_param(const Args& a) {
    py::handle self = a.arg("self");
    py::handle height = a.arg("reset_height");
    py::handle width = a.arg("reset_width");
    // Set before the checks: a failing check leaves the new values in place.
    py::setattr(self, min_height, height);
    py::setattr(self, max_height, height);
    py::setattr(self, min_width, width);
    py::setattr(self, max_width, width);
    {
        py::object low = self.attr(min_height), high = self.attr(max_height);
        MORVANE_ASSERT_MSG(ordered_positive(low, high),
                           py::str("min_height:{}, max_height:{}").format(low, high));
    }
    {
        py::object low = self.attr(min_width), high = self.attr(max_width);
        MORVANE_ASSERT_MSG(ordered_positive(low, high),
                           py::str("min_width:{}, max_width:{}").format(low, high));
    }
    return py::none();
}

}  // namespace

void def_dropout_override(morvane::Module& m) {
    py::object base = morvane::global(m.handle(), "CoarseDropout");
    m.make_class(
        "CoarseDropoutOverride", py::make_tuple(base),
        {
            morvane::method("reset_param", reset_param, {"self", "reset_height", "reset_width"},
                            "Make every hole of the next draw exactly reset_height "
                            "by reset_width pixels."),
        });
}

}  // namespace pixel_ops
