#include "notify/delivery.hpp"

#include "notify/registry.hpp"
#include "notify/xml_text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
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

// A path as UTF-8 text (on Windows the system's UTF-16 converted, not the
// narrow code page).
std::string path_text(std::filesystem::path const& path)
{
    try {
        auto const text = path.u8string();
        return std::string(text.begin(), text.end());
    } catch (...) {
        // Not convertible (a lone surrogate): the text is only matched
        // against ASCII folder names and shown as a name.
        return {};
    }
}

}

std::optional<std::string> application_user_model_id(std::string_view folder_text, std::string const& identifier)
{
    if (ends_with(folder_text, "\\target\\debug") || ends_with(folder_text, "\\target\\release"))
        return std::nullopt;
    // Our own build folders: build\test, build\win, build\release, ...
    auto const last = folder_text.rfind('\\');
    if (last != std::string_view::npos && last > 0 && ends_with(folder_text.substr(0, last), "\\build"))
        return std::nullopt;
    return identifier;
}

DesktopNotification make_desktop_notification(DeliveryRequest const& request, std::filesystem::path const& executable)
{
    DesktopNotification out;
    out.application_name = path_text(executable.filename());
    out.application_identifier = request.application_identifier;
    out.title = cap_text(request.title, max_title_length);
    out.body = cap_text(request.body, max_body_length);
    out.icon = request.icon;
    out.sound = request.sound;
    out.buttons = request.buttons;
    for (auto& button : out.buttons)
        button.label = cap_text(button.label, max_button_label_length);
    out.application_user_model_id = application_user_model_id(path_text(executable.parent_path()), request.application_identifier);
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

std::string cap_text(std::string_view text, std::size_t max_code_points)
{
    // The byte offset after the first `count` code points.
    auto const end_of = [text](std::size_t count) {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
                continue;
            if (seen == count)
                return i;
            ++seen;
        }
        return text.size();
    };
    if (end_of(max_code_points) == text.size())
        return std::string(text);
    if (max_code_points == 0)
        return {};
    return std::string(text.substr(0, end_of(max_code_points - 1))) + "\u2026";
}

std::string freedesktop_body(std::string_view body, BodyMarkup markup)
{
    if (markup == BodyMarkup::Plain)
        return std::string(body);
    // The body markup freedesktop.org notification servers render is a small
    // XML subset: the five predefined entities make any text plain.
    return xml_escaped(body, XmlQuotes::Escape);
}

struct Deliveries::Counters {
    DeliveryLimits limits;
    std::mutex lock;
    std::size_t queued = 0;
    std::size_t waiting = 0;
    std::size_t waiting_bytes = 0;
};

namespace {

// One delivery's place in the counters, given back exactly once: when its
// handler runs, or when the handler is dropped uncalled.
class Place {
public:
    enum class Kind { Queued, Waiting };

    Place(std::shared_ptr<Deliveries::Counters> counters, Kind kind, std::size_t bytes)
        : m_counters(std::move(counters))
        , m_kind(kind)
        , m_bytes(bytes)
    {
    }
    Place(Place const&) = delete;
    Place& operator=(Place const&) = delete;
    ~Place() { release(); }

    // Takes a place, or none when the limits say no.
    static std::shared_ptr<Place> take(std::shared_ptr<Deliveries::Counters> const& counters, Kind kind, std::size_t bytes)
    {
        std::lock_guard guard(counters->lock);
        auto const& limits = counters->limits;
        if (kind == Kind::Queued) {
            if (counters->queued >= limits.max_queued)
                return nullptr;
            ++counters->queued;
        } else {
            if (counters->waiting >= limits.max_waiting || bytes > limits.max_waiting_bytes - counters->waiting_bytes)
                return nullptr;
            ++counters->waiting;
            counters->waiting_bytes += bytes;
        }
        return std::make_shared<Place>(counters, kind, bytes);
    }

    void release() noexcept
    {
        if (m_released.exchange(true))
            return;
        std::lock_guard guard(m_counters->lock);
        if (m_kind == Kind::Queued) {
            --m_counters->queued;
            return;
        }
        --m_counters->waiting;
        m_counters->waiting_bytes -= m_bytes;
    }

private:
    std::shared_ptr<Deliveries::Counters> m_counters;
    Kind m_kind;
    std::size_t m_bytes;
    std::atomic<bool> m_released { false };
};

// What a waiting delivery keeps until its response: the record and the
// notification's texts, which the desktop's service keeps with it.
std::size_t waiting_cost(DesktopNotification const& notification, std::string const& record_text)
{
    std::size_t bytes = record_text.size() + notification.title.size() + notification.body.size();
    for (auto const& button : notification.buttons)
        bytes += button.action_id.size() + button.label.size();
    return bytes;
}

}

Deliveries::Deliveries(std::shared_ptr<Notifier> notifier, std::function<void(std::function<void()>)> run_task,
    DeliveryLimits limits)
    : m_notifier(std::move(notifier))
    , m_run_task(std::move(run_task))
    , m_counters(std::make_shared<Counters>())
{
    m_counters->limits = limits;
}

std::size_t Deliveries::queued() const
{
    std::lock_guard guard(m_counters->lock);
    return m_counters->queued;
}

std::size_t Deliveries::waiting() const
{
    std::lock_guard guard(m_counters->lock);
    return m_counters->waiting;
}

Result<DeliveryMode> Deliveries::start(DesktopNotification notification, DeliveryMode mode, Json record,
    std::shared_ptr<NotificationState const> state)
{
    auto queued = Place::take(m_counters, Place::Kind::Queued, 0);
    if (!queued)
        return make_error(std::string(queue_full_error));
    std::shared_ptr<Place> waiting;
    if (mode == DeliveryMode::Waiting) {
        waiting = Place::take(m_counters, Place::Kind::Waiting, waiting_cost(notification, to_json_text(record)));
        if (!waiting) {
            // Nothing could report its response: shown like a detached one.
            mode = DeliveryMode::Detached;
            notification.buttons.clear();
        }
    }

    ShownHandler shown = [queued](Result<>) { queued->release(); };
    ResponseHandler responded;
    if (waiting) {
        responded = [waiting, record = std::make_shared<Json const>(std::move(record)), state = std::move(state),
                        run_task = m_run_task](Result<UserResponse> response) {
            waiting->release();
            // A failed show, a lost service and a dismissal all end the
            // delivery with nothing sent.
            if (!response || response->kind != UserResponse::Kind::Activated)
                return;
            run_task([state, message = action_message(action_id_for(*response), *record)]() noexcept {
                try {
                    state->emit_action(message);
                } catch (...) {
                    // A failed emission reaches no page; the shell goes on.
                }
            });
        };
    }
    auto show = [notifier = m_notifier, notification = std::move(notification), shown = std::move(shown),
                    responded = std::move(responded)]() mutable noexcept {
        try {
            notifier->show(notification, std::move(shown), std::move(responded));
        } catch (...) {
            // The handlers give their places back when they are dropped.
        }
    };
    if (m_notifier->hands_off_at_once())
        show();
    else
        m_run_task(std::move(show));
    return mode;
}

}
