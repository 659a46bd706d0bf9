/*
 * Opens targets through GIO and GLib. A named program is spawned with the target as its argument;
 * otherwise text with a scheme goes to its default handler as it stands, and anything else is a
 * path, made absolute and turned into a file URI. Folders and reveals ask the file manager over
 * the session bus first and fall back to the default handler. Small deleters let smart pointers
 * release GLib's errors, strings and objects.
 */
#include "window/opener_linux.hpp"

#include <filesystem>
#include <gio/gio.h>
#include <memory>
#include <string>

namespace orvane {

namespace {

struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(void* data) const noexcept { g_free(data); }
};
using CharPtr = std::unique_ptr<char, GFree>;

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

// How long a call to the file manager may take before it counts as failed.
constexpr int file_manager_timeout_ms = 5000;

// Takes ownership of `raw`, which may be null; the fallback then supplies the text.
tl::unexpected<Error> error_from(GError* raw, std::string_view fallback)
{
    ErrorPtr error(raw);
    return make_error(error && error->message ? error->message : std::string(fallback));
}

// A text with a scheme ("https:", "mailto:", "file:") is an address, never
// a path, even if a folder of that name happens to exist.
bool is_address(std::string const& target)
{
    // GLib returns null when it finds no scheme: "notes.txt" is a path, while "notes:1" is an
    // address.
    CharPtr scheme(g_uri_parse_scheme(target.c_str()));
    return scheme != nullptr;
}

Result<std::string> file_uri(std::string const& path)
{
    std::error_code error;
    // Resolved against the process's working directory, without requiring that the path exists.
    // The URI then escapes what it must: "a b" appears in it as "a%20b".
    auto const absolute = std::filesystem::absolute(path, error);
    if (error)
        return make_error("Failed to convert path to file:// url");
    std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(absolute.c_str()));
    CharPtr uri(g_file_get_uri(file.get()));
    if (!uri)
        return make_error("Failed to convert path to file:// url");
    return std::string(uri.get());
}

Result<> launch_default(std::string const& uri)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return error_from(error, "no handler could be launched for " + uri);
    return {};
}

// Asks the desktop's file manager to show one item selected in its folder.
Result<> show_item(std::string const& uri)
{
    GError* error = nullptr;
    // g_bus_get_sync returns a reference to a shared connection; the unref drops that reference
    // only.
    std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus)
        return error_from(error, "no session bus");
    // "^as" reads the array up to its null entry. The new variant is floating and the call takes
    // it over, so nothing frees it here.
    char const* uris[] = { uri.c_str(), nullptr };
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        file_manager_timeout_ms, nullptr, &error);
    if (!reply)
        return error_from(error, "the file manager did not answer");
    g_variant_unref(reply);
    return {};
}

Result<> spawn_program(std::string const& program, std::string const& target)
{
    // The target is one argv element of its own: no shell ever parses it.
    char* argv[] = { const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr };
    GError* error = nullptr;
    auto const flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    // Success means the process was started; how it ends is not reported. G_SPAWN_SEARCH_PATH lets
    // a bare program name be found through PATH.
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error))
        return error_from(error, "failed to start " + program);
    return {};
}

bool is_plain_folder(std::string const& path)
{
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder is not plain and goes to the
    // default handler.
    auto const status = std::filesystem::symlink_status(path, error);
    return !error && std::filesystem::is_directory(status);
}

class GioLauncher final : public DesktopLauncher {
public:
    Result<> open_address(std::string_view target, std::optional<std::string_view> program) override
    {
        std::string const text(target);
        if (program)
            return spawn_program(std::string(*program), text);
        if (is_address(text))
            return launch_default(text);
        auto uri = file_uri(text);
        if (!uri)
            return tl::unexpected(uri.error());
        if (is_plain_folder(text)) {
            if (show_item(*uri))
                return {};
        }
        return launch_default(*uri);
    }

    Result<> reveal(std::string_view path) override
    {
        std::string const text(path);
        auto uri = file_uri(text);
        if (!uri)
            return tl::unexpected(uri.error());
        if (show_item(*uri))
            return {};
        // No file manager service: open the parent folder instead.
        std::error_code error;
        // Made absolute first, since the parent of a bare "a.txt" would be empty.
        auto const absolute = std::filesystem::absolute(text, error);
        if (error)
            return make_error("Failed to convert path to file:// url");
        auto parent = file_uri(absolute.parent_path().string());
        if (!parent)
            return tl::unexpected(parent.error());
        return launch_default(*parent);
    }
};

}

std::unique_ptr<DesktopLauncher> make_gio_launcher()
{
    return std::make_unique<GioLauncher>();
}

// The scope keeps its default, so the page commands admit no target.
OpenerFeature::OpenerFeature()
    : OpenerFeature(make_gio_launcher())
{
}

}
