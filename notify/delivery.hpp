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
// "\target\release" at its end, or one of our build folders, a folder
// directly inside a folder named "build"), else the identifier.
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

// Text a desktop shows is capped, in code points: beyond these lengths a
// notification can say nothing more a user would read, and every byte of it
// is kept while the notification waits. Cut text ends with "…".
inline constexpr std::size_t max_title_length = 256;
inline constexpr std::size_t max_body_length = 4096;
inline constexpr std::size_t max_button_label_length = 64;

// `text` cut to at most `max_code_points` code points (valid UTF-8 in, valid
// UTF-8 out), the last one "…" when anything was cut.
std::string cap_text(std::string_view text, std::size_t max_code_points);

// The body as a freedesktop notification server is given it. A server that
// renders body markup (the "body-markup" capability) reads "<", ">" and "&"
// as markup: a page's text is escaped so that it shows as written and can
// never become a link, an image or formatting. Other servers show the body
// as plain text, so it goes unchanged.
enum class BodyMarkup { Plain, Rendered };
std::string freedesktop_body(std::string_view body, BodyMarkup markup);

// The user's first response to a notification in waiting delivery.
struct UserResponse {
    enum class Kind { Activated, Dismissed };
    Kind kind = Kind::Dismissed;
    std::string arguments;   // Activated: the button's action id, or empty for the body
};

// Called once with the outcome of handing a notification to the desktop.
using ShownHandler = std::function<void(Result<>)>;
// Called at most once with the user's first response, or with an error when
// none can arrive any more (the service went away).
using ResponseHandler = std::function<void(Result<UserResponse>)>;

// A desktop's notification service. No thread waits for a user: responses
// come back through the handlers.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Hands the notification to the desktop; may return before the desktop
    // took it. `shown` is called once, from any thread, when the desktop took
    // it or showing failed. With a `responded` handler (waiting delivery) the
    // notification offers the body and its buttons as actions, and
    // `responded` is called at most once, from any thread, with the first
    // response or with an error when none can arrive any more; without one
    // it offers no actions. A notifier may drop a handler uncalled when
    // nothing will ever come (at exit, after a failed show): whatever a
    // handler holds is released with it.
    virtual void show(DesktopNotification const& notification, ShownHandler shown, ResponseHandler responded) = 0;
    // Whether `show` only hands the notification on and returns at once, so
    // that a delivery may call it in place instead of from a task of its own
    // on the worker pool. Called from any thread.
    virtual bool hands_off_at_once() const { return false; }
};

// "tap" for the notification body (empty arguments), else the arguments.
std::string action_id_for(UserResponse const& response);

// The message sent to "actionPerformed" listeners: actionId, inputValue
// (always null here) and notification, in that order (byte order too).
Json action_message(std::string_view action_id, Json const& record);

// How much may be in flight at once. Queued: handed to the desktop's
// service, not yet taken by it (a slow or hung server). Waiting: shown, with
// the user's response still to come; each keeps its record for the action
// message, so their size is bounded too.
struct DeliveryLimits {
    std::size_t max_queued = 256;
    std::size_t max_waiting = 256;
    std::size_t max_waiting_bytes = 16 * 1024 * 1024;
};

// The error of a `notify` that finds the queue full; nothing is shown.
inline constexpr std::string_view queue_full_error = "too many notifications are waiting to be shown";

// Runs deliveries within the limits. Each delivery hands its notification
// to the notifier as a task of `run_task` (the worker pool). A waiting one
// also keeps the record and, on the user's activation, emits the action
// message, again on `run_task`. A notification that finds every waiting
// place taken (or the byte budget spent) is still shown, as a detached one:
// without actions, its response reported to no one. One that finds the
// queue full is refused with `queue_full_error`.
class Deliveries {
public:
    Deliveries(std::shared_ptr<Notifier> notifier, std::function<void(std::function<void()>)> run_task,
        DeliveryLimits limits = {});

    // Returns the mode the delivery runs in once it is handed off.
    Result<DeliveryMode> start(DesktopNotification notification, DeliveryMode mode, Json record,
        std::shared_ptr<NotificationState const> state);

    std::size_t queued() const;
    std::size_t waiting() const;

    struct Counters;

private:
    std::shared_ptr<Notifier> m_notifier;
    std::function<void(std::function<void()>)> m_run_task;
    std::shared_ptr<Counters> m_counters;
};

}
