#pragma once

#include "notify/delivery.hpp"

#include <filesystem>
#include <memory>

namespace orvane::notify {

// Shows notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus) with libnotify.
std::shared_ptr<Notifier> make_freedesktop_notifier();

// The running executable's full path, from /proc/self/exe.
Result<std::filesystem::path> current_executable_path();

}
