/*
 * Connects the shell to its Windows services by forwarding to the win and notify helpers; only the
 * download folder is worked out here.
 */
#include "app/desktop.hpp"

#include "base/com_win.hpp"
#include "framework/win/platform_win.hpp"
#include "notify/delivery_win.hpp"

#include <shlobj.h>

namespace orvane {

std::unique_ptr<Platform> make_desktop_platform(std::string identifier)
{
    return win::make_platform(std::move(identifier));
}

std::filesystem::path desktop_download_folder()
{
    UniqueCoTaskString folder;
    std::filesystem::path path;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, folder.put())) && folder)
        path = folder.get();
    // Without a known folder, the profile is taken as two levels above local app data:
    // C:\Users\me\AppData\Local gives C:\Users\me\Downloads. If that fails too, the path stays
    // empty.
    if (path.empty()) {
        if (auto local = win::local_app_data_folder())
            path = local->parent_path().parent_path() / L"Downloads";
    }
    return path;
}

std::shared_ptr<notify::Notifier> make_desktop_notifier()
{
    return notify::make_toast_notifier();
}

Result<std::filesystem::path> desktop_executable_path()
{
    return notify::current_executable_path();
}

}
