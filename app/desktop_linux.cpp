/*
 * Binds the desktop functions to GTK, GLib and the freedesktop notifier.
 */
#include "app/desktop.hpp"

#include "framework/gtk/platform_gtk.hpp"
#include "notify/delivery_linux.hpp"

#include <glib.h>

namespace orvane {

std::unique_ptr<Platform> make_desktop_platform(std::string identifier)
{
    return gtk::make_platform(std::move(identifier));
}

std::filesystem::path desktop_download_folder()
{
    // GLib owns this string, so it is copied into the path and not freed; without a configured
    // folder it is null, and Downloads under the home directory is used.
    char const* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return special && *special ? std::filesystem::path(special) : std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::shared_ptr<notify::Notifier> make_desktop_notifier()
{
    return notify::make_freedesktop_notifier();
}

Result<std::filesystem::path> desktop_executable_path()
{
    return notify::current_executable_path();
}

}
