#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::notify {

class NotificationState;

enum class DeliveryMode { Detached, Waiting };

struct Button {
    std::string action_id;
    std::string label;

    bool operator==(Button const&) const = default;
};

// One accepted `notify`, as the feature hands it to delivery.
struct DeliveryRequest {
    std::string application_identifier;
    std::string title;
    std::string body;
    std::optional<std::string> icon;
    std::optional<std::string> sound;
    std::vector<Button> buttons;
    DeliveryMode mode = DeliveryMode::Detached;
};

// What a delivery request becomes before a desktop shows it.
struct DesktopNotification {
    std::string application_name;        // the running executable's file name
    std::string application_identifier;  // names the desktop entry and the default icon on Linux
    std::string title;
    std::string subtitle;                // always empty in this program
    std::string body;
    std::optional<std::string> icon;     // the request's own icon
    std::optional<std::string> sound;
    std::vector<Button> buttons;
    // The identity a Windows toast is shown under; absent for a development
    // build run from its build folder.
    std::optional<std::string> application_user_model_id;

    // The icon the Windows toast carries: the request's, else the
    // application name.
    std::string const& toast_icon() const { return icon ? *icon : application_name; }
};

// The Windows identity used when the program runs from its build folder.
inline constexpr std::string_view development_user_model_id
    = "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// The application user model id for an executable in `folder_text`: none
// when the folder is a development build folder ("\target\debug" or
// "\target\release" at its end), else the identifier.
std::optional<std::string> application_user_model_id(std::string_view folder_text, std::string const& identifier);

// Builds the desktop notification from the request and the executable's
// full path.
DesktopNotification make_desktop_notification(DeliveryRequest const& request, std::filesystem::path const& executable);

// How a notification sounds, from its sound name (exact, case-sensitive).
enum class SoundKind { Silence, Default, SingleSystem, SingleLooping };
SoundKind sound_kind(std::optional<std::string> const& sound_name);

// The sound of a notification on a freedesktop notification server: either
// silence (the "suppress-sound" hint), the server's default (no sound hint),
// or a theme sound by its freedesktop sound name ("sound-name" hint).
struct FreedesktopSound {
    enum class Kind { Suppress, ServerDefault, Named };
    Kind kind = Kind::Suppress;
    std::string name;

    bool operator==(FreedesktopSound const&) const = default;
};
FreedesktopSound freedesktop_sound(std::optional<std::string> const& sound_name);

// The icon a freedesktop notification server is asked to show: the
// notification's own icon when it is an icon theme name, else the
// application identifier's icon. A page must not make the desktop open
// files or addresses of its choosing, so paths and URIs are not passed on.
std::string freedesktop_icon(DesktopNotification const& notification);

// The user's first response to a notification in waiting delivery.
struct UserResponse {
    enum class Kind { Activated, Dismissed };
    Kind kind = Kind::Dismissed;
    std::string arguments;   // Activated: the button's action id, or empty for the body
};

// A desktop's notification service.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows the notification and returns once the desktop took it.
    virtual Result<> show(DesktopNotification const&) = 0;
    // Shows the notification and blocks until its first response. Fails when
    // showing fails or when no response can arrive any more (the service
    // went away); such failures are never reported to the page.
    virtual Result<UserResponse> show_and_wait(DesktopNotification const&) = 0;
};

// "tap" for the notification body (empty arguments), else the arguments.
std::string action_id_for(UserResponse const& response);

// The message sent to "actionPerformed" listeners: actionId, inputValue
// (always null here) and notification, in that order (byte order too).
Json action_message(std::string_view action_id, Json const& record);

// Runs one delivery as its mode says: detached on `run_detached` (the task
// pool), the result dropped; waiting on a dedicated thread named
// "notification" with a 2 MiB stack that shows, waits for the first
// response and, on an activation, emits the action message. Returns once
// the delivery is handed off; fails only when the thread cannot start.
inline constexpr std::size_t waiting_thread_stack_size = 2 * 1024 * 1024;
Result<> start_delivery(DesktopNotification notification, DeliveryMode mode, Json record,
    std::shared_ptr<Notifier> notifier, std::shared_ptr<NotificationState const> state,
    std::function<void(std::function<void()>)> const& run_detached);

}
