// merge: lays one nested mapping over another, in place.
#include "config_guard.hpp"

namespace config_guard {

namespace {

using morvane::Args;
using morvane::global;

py::object merge(const Args& a) {
    py::handle module = a.module();
    py::handle source = a.arg("source");
    py::handle destination = a.arg("destination");
    for (py::handle item : source.attr("items")()) {
        auto [key, value] = morvane::unpack2(item);
        if (PyDict_Check(value.ptr())) {
            // The node may be any object the destination holds: a value that
            // is no mapping fails inside the inner merge, as it would there.
            py::object node = destination.attr("setdefault")(key, py::dict());
            global(module, "merge")(value, node);
        } else {
            destination[key] = value;
        }
    }
    return py::reinterpret_borrow<py::object>(destination);
}

}  // namespace

void def_merge(morvane::Module& m) {
    m.def("merge", merge, {"source", "destination"},
          "Lay `source` over `destination` recursively and return `destination`.\n"
          "\n"
          "`destination` is changed in place; `source` is not. A dictionary (or a\n"
          "subclass of one) in `source` is merged into the mapping `destination`\n"
          "holds under the same key, created empty when the key is absent; any\n"
          "other value is stored as it is, the same object, replacing what stood\n"
          "there. Keys already in `destination` keep their place, new ones are\n"
          "appended in the order of `source`.\n"
          "\n"
          ">>> a = { 'first' : { 'all_rows' : { 'pass' : 'dog', 'number' : '1' } } }\n"
          ">>> b = { 'first' : { 'all_rows' : { 'fail' : 'cat', 'number' : '5' } } }\n"
          ">>> merge(b, a) == { 'first' : { 'all_rows' : { 'pass' : 'dog', 'fail' : 'cat', "
          "'number' : '5' } } }\n"
          "True\n");
}

}  // namespace config_guard
