/*
 * Resolves the default set of the notification manifest into a map from command text to admitting
 * entries. Three entries are prepared once, for local pages, the second host and the home host,
 * and are then copied under each command, so all commands share the same origins and windows. A
 * pattern that does not compile or a missing set gives an error instead of a partial table.
 */
#include "config/grants.hpp"
#include "config/embedded.hpp"

#include "config/manifests.hpp"

#include <algorithm>

namespace orvane {

namespace {

// "allow-register-listener" -> "register_listener".
std::string command_of_permission(std::string_view permission)
{
    // The prefix is dropped by length without being checked, so callers must pass an "allow-"
    // name; text shorter than six characters makes substr throw.
    std::string name(permission.substr(std::string_view("allow-").size()));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

Result<GrantEntry> remote_entry(std::string_view host, std::vector<Glob> const& windows)
{
    std::string source = "https://" + std::string(host) + "/*";
    auto pattern = compile_remote_pattern(source);
    if (!pattern)
        return make_error("origin pattern `" + source + "` does not compile: " + pattern.error().message);
    GrantEntry entry;
    entry.origin.kind = OriginContext::Kind::Remote;
    entry.origin.pattern = std::move(*pattern);
    entry.origin.source = std::move(source);
    entry.windows = windows;
    return entry;
}

}

// The one capability of this program: the main window's pages, local or
// from the two remote origins (second deployment first, then production),
// get the notification feature's default set and nothing else.
Result<GrantTable> build_grant_table(std::string_view home_host, std::string_view second_host)
{
    auto main_window = Glob::compile("main");
    if (!main_window)
        return make_error("window pattern `main` does not compile: " + main_window.error().message);
    std::vector<Glob> const windows = { *main_window };

    GrantEntry local;
    local.origin.kind = OriginContext::Kind::Local;
    local.windows = windows;
    auto second = remote_entry(second_host, windows);
    if (!second)
        return tl::unexpected(second.error());
    auto production = remote_entry(home_host, windows);
    if (!production)
        return tl::unexpected(production.error());

    // A missing manifest and a missing set both leave the pointer null and end in the same error.
    auto const* notification = find_feature_manifest("notification");
    auto const* set = notification ? notification->find_set("default") : nullptr;
    if (!set)
        return make_error("the notification feature has no default permission set");

    GrantTable table;
    // The permission "allow-get-active" becomes the key "plugin:notification|get_active". The deny
    // map is left empty.
    for (auto const& permission : set->permissions) {
        std::string const command = "plugin:notification|" + command_of_permission(permission);
        table.allowed[command] = { local, *second, *production };
    }
    return table;
}

}
