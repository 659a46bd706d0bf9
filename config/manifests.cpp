/*
 * Builds the fixed table of permission namespaces and answers lookups by exact name. Each command
 * list is expanded into allow and deny permissions, and the default sets then refer to those
 * permissions by their text. The table is built on the first lookup and shared from then on. The
 * grant table is derived from the notification entry, so a change to that list changes what pages
 * may call.
 */
#include "config/manifests.hpp"

#include <algorithm>
#include <utility>

namespace orvane {

namespace {

// "set_title" -> "set-title".
std::string permission_suffix(std::string_view command)
{
    // The grant code turns dashes back into underscores to recover the command, so the round trip
    // is exact only while command names contain no dash themselves.
    std::string suffix(command);
    std::replace(suffix.begin(), suffix.end(), '_', '-');
    return suffix;
}

std::string allow(std::string_view command)
{
    return "allow-" + permission_suffix(command);
}

// One "allow-" and one "deny-" permission per command, and the named sets.
FeatureManifest manifest(std::string name, std::vector<std::string_view> const& commands,
    std::vector<PermissionSet> sets)
{
    FeatureManifest result;
    result.name = std::move(name);
    // The command "get_active" yields "allow-get-active" and "deny-get-active". The identifiers
    // use dashes, while the allow and deny lists keep the command's own spelling with underscores.
    for (auto command : commands) {
        result.permissions.push_back(Permission { allow(command), { std::string(command) }, {}, std::nullopt });
        result.permissions.push_back(
            Permission { "deny-" + permission_suffix(command), {}, { std::string(command) }, std::nullopt });
    }
    result.sets = std::move(sets);
    return result;
}

// Builds names through the same helper as the manifest's permissions, so the two spellings agree.
// Nothing checks that a command given here is also in the manifest's command list; a name missing
// there would leave the set pointing at no permission.
std::vector<std::string> allow_all(std::vector<std::string_view> const& commands)
{
    std::vector<std::string> permissions;
    for (auto command : commands)
        permissions.push_back(allow(command));
    return permissions;
}

std::vector<FeatureManifest> build_manifests()
{
    std::vector<FeatureManifest> manifests;

    // This entry has no permissions of its own. Its default set names the default sets of the nine
    // features below, in the form feature name, colon, set name, so looking these texts up as
    // permissions finds nothing.
    manifests.push_back(FeatureManifest { "core", {},
        { PermissionSet { "default",
            { "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                "core:tray:default" } } } });

    std::vector<std::string_view> const app = { "version", "name", "corvid_version", "identifier", "app_show",
        "app_hide", "default_window_icon", "set_app_theme" };
    // Only the four commands that read application facts are in the default set. The other four,
    // such as "app_hide", still get their permissions but have to be granted by name.
    manifests.push_back(manifest("core:app", app,
        { { "default", allow_all({ "version", "name", "corvid_version", "identifier" }) } }));

    std::vector<std::string_view> const event = { "listen", "unlisten", "emit", "emit_to" };
    manifests.push_back(manifest("core:event", event, { { "default", allow_all(event) } }));

    std::vector<std::string_view> const image = { "new", "from_bytes", "from_path", "rgba", "size" };
    manifests.push_back(manifest("core:image", image, { { "default", allow_all(image) } }));

    std::vector<std::string_view> const menu = { "new", "append", "prepend", "insert", "remove", "remove_at",
        "items", "get", "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
        "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon" };
    manifests.push_back(manifest("core:menu", menu, { { "default", allow_all(menu) } }));

    std::vector<std::string_view> const path = { "resolve_directory", "resolve", "normalize", "join", "dirname",
        "extname", "basename", "is_absolute" };
    manifests.push_back(manifest("core:path", path, { { "default", allow_all(path) } }));

    std::vector<std::string_view> const resources = { "close" };
    manifests.push_back(manifest("core:resources", resources, { { "default", allow_all(resources) } }));

    std::vector<std::string_view> const tray = { "new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
        "set_tooltip", "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
        "set_show_menu_on_left_click" };
    manifests.push_back(manifest("core:tray", tray, { { "default", allow_all(tray) } }));

    std::vector<std::string_view> const webview = { "create_webview", "create_webview_window", "get_all_webviews",
        "webview_position", "webview_size", "webview_close", "set_webview_size", "set_webview_position",
        "set_webview_focus", "set_webview_zoom", "webview_hide", "webview_show", "reparent",
        "clear_all_browsing_data", "internal_toggle_devtools" };
    // Four of the fifteen commands are in the default set; those that create, move, resize or
    // close a webview are left out.
    manifests.push_back(manifest("core:webview", webview,
        { { "default",
            allow_all({ "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools" }) } }));

    // This list serves twice, as the start of the full command list and as the whole default set.
    // A command added here therefore becomes part of the default, while one added to the loop
    // below only gets its permissions. "internal_toggle_maximize" is in the default although it is
    // not a read.
    std::vector<std::string_view> const window_reads = { "get_all_windows", "scale_factor", "inner_position",
        "outer_position", "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
        "is_decorated", "is_resizable", "is_visible", "title", "theme", "internal_toggle_maximize" };
    std::vector<std::string_view> window = window_reads;
    // Appending to the copy leaves the default list as it was. The stored views point at string
    // literals, so they stay valid after the loop.
    for (auto command : { "create", "center", "request_user_attention", "set_resizable", "set_title", "maximize",
             "unmaximize", "minimize", "unminimize", "show", "hide", "close", "destroy", "set_decorations",
             "set_always_on_top", "set_size", "set_min_size", "set_max_size", "set_position", "set_fullscreen",
             "set_focus", "set_icon", "set_cursor_icon", "start_dragging", "toggle_maximize" })
        window.push_back(command);
    manifests.push_back(manifest("core:window", window, { { "default", allow_all(window_reads) } }));

    // The default set's order is the order of the grant table's source.
    std::vector<std::string_view> const notification = { "is_permission_granted", "request_permission", "notify",
        "register_action_types", "register_listener", "remove_listener", "cancel", "get_pending", "remove_active",
        "get_active", "check_permissions", "show", "batch", "list_channels", "delete_channel", "create_channel",
        "permission_state" };
    // The full list is also the default set, and the grant table is made from that set. Adding a
    // command here thus admits it for the main window's pages at the next start, with no other
    // change needed.
    manifests.push_back(manifest("notification", notification, { { "default", allow_all(notification) } }));

    std::vector<std::string_view> const opener = { "open_url", "open_path", "reveal_item_in_dir" };
    // The set is written out by hand because it is not simply all commands: "allow-open-path" is
    // left out, and "allow-default-urls" belongs to no command, so it has to be added separately
    // below.
    auto opener_manifest = manifest("opener", opener,
        { { "default", { "allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls" } } });
    Json const urls = Json::array({ Json { { "url", "mailto:*" } }, Json { { "url", "tel:*" } },
        Json { { "url", "http://*" } }, Json { { "url", "https://*" } } });
    // Admits and denies no command, as both lists are empty; it only carries the address patterns
    // as its scope. It must be added before the manifest is moved into the result.
    opener_manifest.permissions.push_back(
        Permission { "allow-default-urls", {}, {}, Json { { "allow", urls } } });
    manifests.push_back(std::move(opener_manifest));
    return manifests;
}

}

// The result points into this manifest's own vector, so it is valid only while the manifest lives
// and its sets are unchanged. Null means that no set has the name.
PermissionSet const* FeatureManifest::find_set(std::string_view identifier) const
{
    auto const found = std::find_if(sets.begin(), sets.end(), [&](auto const& set) { return set.identifier == identifier; });
    return found == sets.end() ? nullptr : &*found;
}

// The first exact match wins, and null means none. As with sets, the pointer refers to storage
// owned by the manifest.
Permission const* FeatureManifest::find_permission(std::string_view identifier) const
{
    auto const found = std::find_if(permissions.begin(), permissions.end(),
        [&](auto const& permission) { return permission.identifier == identifier; });
    return found == permissions.end() ? nullptr : &*found;
}

std::vector<FeatureManifest> const& feature_manifests()
{
    // A local static is initialised once, on the first call, even when several threads arrive
    // together. Being const and never rebuilt, it keeps the pointers returned by the lookups valid
    // until the program's statics are destroyed.
    static std::vector<FeatureManifest> const manifests = build_manifests();
    return manifests;
}

// The whole name must match: "core" finds the umbrella entry and not "core:app".
FeatureManifest const* find_feature_manifest(std::string_view name)
{
    auto const& all = feature_manifests();
    auto const found = std::find_if(all.begin(), all.end(), [&](auto const& manifest) { return manifest.name == name; });
    return found == all.end() ? nullptr : &*found;
}

}
