// tarquel.morvane.utils.policy_tools: search-space preparation and the
// post-search policy chain. Loading creates the attributes in this order.
#include "policy_tools.hpp"

namespace {

void body(morvane::Module& m) {
    m.import("os");
    m.import("glob");
    m.import("pandas", "pd");
    m.import("re");
    m.import("logging");
    m.import("numpy", "np");
    m.import("requests");
    m.import("sys");
    m.import("collections");
    m.import("json");
    m.import("copy");
    m.from("pandas", "Series");
    m.from("pandas", "DataFrame");
    m.from("tarquel.morvane.transform.ops.utils", "parse_log");
    m.make_logger();

    policy_tools::def_trace(m);
    policy_tools::def_best_trial(m);
    policy_tools::def_display_vector(m);
    policy_tools::def_user_policy(m);
    policy_tools::def_expansion(m);
    policy_tools::def_write_back(m);
    policy_tools::def_search_space(m);
    policy_tools::def_policy_file(m);
    policy_tools::def_is_url(m);
}

}  // namespace

MORVANE_MODULE("Search-space preparation and the post-search policy tools.", body)
