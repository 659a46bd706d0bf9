#pragma once

#include "notify/delivery.hpp"

#include <filesystem>
#include <memory>

namespace orvane::notify {

// Shows one toast on the Windows toast service: the toast document built
// element by element on the runtime's XML document, a toast notification
// made from it with its Activated and Dismissed handlers subscribed, and a
// notifier for the notification's application user model id (the
// development identity when it has none). Pauses 10 ms after showing.
// Every reference of the shell's is released before it returns. The toast's
// handlers hand the first response to `responded` (when given) and drop
// the rest; once the toast service has let go of both handlers without a
// response, `responded` gets an error instead.
Result<> show_toast(DesktopNotification const& notification, ResponseHandler responded);

// The notification service of this desktop: Windows toasts.
std::shared_ptr<Notifier> make_toast_notifier();

// The system's true major version, as RtlGetVersion reports it (no
// compatibility shim changes it); 0 when it cannot be read.
unsigned system_major_version();

// The running executable's full path, whatever its length.
Result<std::filesystem::path> current_executable_path();

}
