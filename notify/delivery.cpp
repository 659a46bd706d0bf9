#include "notify/delivery.hpp"

#include "base/thread.hpp"
#include "notify/registry.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvane::notify {

namespace {

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "Alarm", "Alarm2" ... "Alarm10" for the stem "Alarm".
bool is_numbered_family(std::string_view name, std::string_view stem)
{
    if (name.substr(0, stem.size()) != stem)
        return false;
    std::string_view const number = name.substr(stem.size());
    if (number.empty())
        return true;
    static constexpr std::array<std::string_view, 9> numbers { "2", "3", "4", "5", "6", "7", "8", "9", "10" };
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

void run_waiting(DesktopNotification const& notification, Json const& record, Notifier& notifier,
    NotificationState const& state) noexcept
{
    try {
        auto response = notifier.show_and_wait(notification);
        // A failed show, a lost service and a dismissal all end the wait
        // with nothing sent.
        if (!response || response->kind != UserResponse::Kind::Activated)
            return;
        state.emit_action(action_message(action_id_for(*response), record));
    } catch (...) {
        // Nothing may escape a thread body; a failed delivery is dropped.
    }
}

}

std::optional<std::string> application_user_model_id(std::string_view folder_text, std::string const& identifier)
{
    if (ends_with(folder_text, "\\target\\debug") || ends_with(folder_text, "\\target\\release"))
        return std::nullopt;
    return identifier;
}

DesktopNotification make_desktop_notification(DeliveryRequest const& request, std::filesystem::path const& executable)
{
    DesktopNotification out;
    out.application_name = executable.filename().string();
    out.application_identifier = request.application_identifier;
    out.title = request.title;
    out.body = request.body;
    out.icon = request.icon;
    out.sound = request.sound;
    out.buttons = request.buttons;
    out.application_user_model_id = application_user_model_id(executable.parent_path().string(), request.application_identifier);
    return out;
}

SoundKind sound_kind(std::optional<std::string> const& sound_name)
{
    if (!sound_name)
        return SoundKind::Silence;
    std::string_view const name = *sound_name;
    if (name == "Default")
        return SoundKind::Default;
    if (name == "IM" || name == "Mail" || name == "Reminder" || name == "SMS")
        return SoundKind::SingleSystem;
    if (is_numbered_family(name, "Alarm") || is_numbered_family(name, "Call"))
        return SoundKind::SingleLooping;
    return SoundKind::Silence;
}

// Freedesktop sound theme names (freedesktop sound naming) nearest to
// each Windows sound; the server plays a sound hint once, so the looping
// families play once too.
FreedesktopSound freedesktop_sound(std::optional<std::string> const& sound_name)
{
    switch (sound_kind(sound_name)) {
    case SoundKind::Silence:
        return { FreedesktopSound::Kind::Suppress, {} };
    case SoundKind::Default:
        return { FreedesktopSound::Kind::ServerDefault, {} };
    case SoundKind::SingleSystem:
    case SoundKind::SingleLooping:
        break;
    }
    std::string_view const name = *sound_name;
    if (name == "IM" || name == "SMS")
        return { FreedesktopSound::Kind::Named, "message-new-instant" };
    if (name == "Mail")
        return { FreedesktopSound::Kind::Named, "message-new-email" };
    if (name.substr(0, 4) == "Call")
        return { FreedesktopSound::Kind::Named, "phone-incoming-call" };
    // "Reminder" and the alarms.
    return { FreedesktopSound::Kind::Named, "alarm-clock-elapsed" };
}

namespace {

// Icon theme names are made of letters, digits, "-", "_", "." and "+"; a
// "/" or ":" would make a server read the name as a path or a URI.
bool is_icon_theme_name(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '+';
    });
}

}

std::string freedesktop_icon(DesktopNotification const& notification)
{
    if (notification.icon && is_icon_theme_name(*notification.icon))
        return *notification.icon;
    return notification.application_identifier;
}

std::string action_id_for(UserResponse const& response)
{
    return response.arguments.empty() ? std::string("tap") : response.arguments;
}

Json action_message(std::string_view action_id, Json const& record)
{
    return Json { { "actionId", action_id }, { "inputValue", nullptr }, { "notification", record } };
}

Result<> start_delivery(DesktopNotification notification, DeliveryMode mode, Json record,
    std::shared_ptr<Notifier> notifier, std::shared_ptr<NotificationState const> state,
    std::function<void(std::function<void()>)> const& run_detached)
{
    if (mode == DeliveryMode::Detached) {
        run_detached([notifier = std::move(notifier), notification = std::move(notification)]() noexcept {
            try {
                (void)notifier->show(notification);
            } catch (...) {
                // Detached: the outcome is observed by no one.
            }
        });
        return {};
    }
    auto thread = NativeThread::spawn("notification", waiting_thread_stack_size,
        [notification = std::move(notification), record = std::move(record), notifier = std::move(notifier),
            state = std::move(state)] { run_waiting(notification, record, *notifier, *state); });
    if (!thread)
        return tl::unexpected(thread.error());
    thread->detach();
    return {};
}

}
