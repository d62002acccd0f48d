// BasicAlgo: what a search algorithm derives from. It keeps no state: the
// constructor takes keyword arguments only and stores none of them, and
// `fit` is left to the derived algorithm.
#include "basic.hpp"

namespace basic {

namespace {

using morvane::Args;

py::object init(const Args&) { return py::none(); }

py::object fit(const Args&) { morvane::raise(PyExc_NotImplementedError); }

}  // namespace

void def_basic_algo(morvane::Module& m) {
    py::object object = morvane::global(m.handle(), "object");
    m.make_class(
        "BasicAlgo", py::make_tuple(object),
        {
            morvane::method("__init__", init, {"self", "**kwargs"},
                            "Args:\n"
                            "    perturbation_interval:\n"
                            "    num_samples:\n"),
            morvane::method("fit", fit, {"self", "search_space", {"run_mode", py::str("ray")}},
                            "Args:\n"
                            "    search_space:\n"
                            "    run_mode:\n"
                            "\n"
                            "Returns:\n"),
        },
        "Trains an instance of the Model class.");
}

}  // namespace basic
