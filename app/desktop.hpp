#pragma once

#include "base/result.hpp"
#include "framework/platform.hpp"
#include "notify/delivery.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace orvane {

// This desktop's windowing layer and event loop (one per platform).
std::unique_ptr<Platform> make_desktop_platform(std::string identifier);

// The user's download folder.
std::filesystem::path desktop_download_folder();

// This desktop's notification service, and the running program's path.
std::shared_ptr<notify::Notifier> make_desktop_notifier();
Result<std::filesystem::path> desktop_executable_path();

}
