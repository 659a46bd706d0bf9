#pragma once

#include "notify/delivery.hpp"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane::notify {

// Carries the first response of one toast from the toast service's threads
// to the thread that waits for it. Later responses are dropped.
class ResponseChannel {
public:
    // Keeps the first outcome; returns whether this one was it.
    bool settle(Result<UserResponse> outcome);
    // Blocks until an outcome is there.
    Result<UserResponse> wait();

private:
    std::mutex m_lock;
    std::condition_variable m_settled;
    std::optional<Result<UserResponse>> m_outcome;
};

// Shows one toast on the Windows toast service: the toast document built
// element by element on the runtime's XML document, a toast notification
// made from it with its Activated and Dismissed handlers subscribed, and a
// notifier for the notification's application user model id (the
// development identity when it has none). Pauses 10 ms after showing.
// Every reference is released before it returns. The handlers forward the
// first response to `responses` (when given); once the toast service has
// released both handlers without a response, the channel is settled with an
// error.
Result<> show_toast(DesktopNotification const& notification, std::shared_ptr<ResponseChannel> responses);

// The notification service of this desktop: Windows toasts.
std::shared_ptr<Notifier> make_toast_notifier();

// The system's true major version, as RtlGetVersion reports it (no
// compatibility shim changes it); 0 when it cannot be read.
unsigned system_major_version();

// The running executable's full path, whatever its length.
Result<std::filesystem::path> current_executable_path();

}
