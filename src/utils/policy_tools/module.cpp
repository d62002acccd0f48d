// tarquel.morvane.utils.policy_tools: search-space preparation and the
// post-search policy chain. Loading creates the attributes in this order.
#include "policy_tools.hpp"

namespace {

// The imports come first because the functions defined below fetch modules by their attribute
// names here: get_best_policy, for one, asks for "os", "pd" and "glob".
void body(morvane::Module& m) {
    m.import_relative_first("os");
    m.import_relative_first("glob");
    m.import_relative_first("pandas", "pd");
    m.import_relative_first("re");
    m.import_relative_first("logging");
    // The alias matters: calculate_show_scheduler looks NumPy up as "np".
    m.import_relative_first("numpy", "np");
    m.import_relative_first("requests");
    m.import_relative_first("sys");
    m.import_relative_first("collections");
    m.import_relative_first("json");
    m.import_relative_first("copy");
    m.from_relative_first("pandas", "Series");
    m.from_relative_first("pandas", "DataFrame");
    m.from_relative_first("tarquel.morvane.transform.ops.utils", "parse_log");
    m.make_logger();

    policy_tools::def_trace(m);
    policy_tools::def_best_trial(m);
    policy_tools::def_display_vector(m);
    policy_tools::def_user_policy(m);
    // parse_user_policy finds parse_user_policy_schedule by its name on this module, so that
    // attribute must keep its name and its three parameters.
    policy_tools::def_expansion(m);
    policy_tools::def_write_back(m);
    policy_tools::def_search_space(m);
    policy_tools::def_policy_file(m);
    policy_tools::def_is_url(m);
}

}  // namespace

MORVANE_MODULE("Search-space preparation and the post-search policy tools.", body)
