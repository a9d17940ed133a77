// Stand-in for builds without the program's access tables: the same rule on
// a few keys (local page, window "main", listed key).
#include <set>
#include <string>

#include "harness_access.hpp"

namespace harness {

desktop::AccessCheck access_check() {
    static const std::set<std::string, std::less<>> allowed = {
        "plugin:window|is_maximized",   "plugin:window|title",    "plugin:window|inner_size",
        "plugin:window|start_dragging", "plugin:window|minimize", "plugin:app|name",
        "plugin:app|version",           "plugin:app|identifier",  "plugin:menu|new",
        "plugin:event|listen",          "plugin:event|unlisten",  "plugin:event|emit",
    };
    return [](const desktop::AccessQuery& query) {
        return query.local && query.window_label == "main" && allowed.count(query.command) > 0;
    };
}

}  // namespace harness
