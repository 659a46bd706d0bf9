/*
 * Keeps the registered action types, page listeners and in-process handlers, and delivers a user's
 * response to the last two. Registration checks its limits and writes under one hold of the lock,
 * so concurrent callers cannot both pass a limit and overshoot it. Lookups return copies or plain
 * answers that hold only for the moment they were taken. emit_action works from snapshots: it
 * copies the handlers and runs them, then copies the matching channels and sends to them.
 */
#include "notify/registry.hpp"

#include <algorithm>

namespace orvane::notify {

namespace {

// The bytes of text an action type keeps.
std::size_t text_bytes(ActionType const& type)
{
    // An absent optional text counts as zero, as an empty one does. An id of 3 bytes with one
    // action of id "ok" and title "Open" gives 3 + 2 + 4 = 9. The result must depend on the stored
    // texts alone, because a replaced type is subtracted from the running total by this same
    // count.
    std::size_t bytes = type.id.size() + type.hidden_previews_body_placeholder.value_or("").size();
    for (auto const& action : type.actions) {
        bytes += action.id.size() + action.title.size() + action.input_button_title.value_or("").size()
            + action.input_placeholder.value_or("").size();
    }
    return bytes;
}

}

Result<> NotificationState::register_action_types(std::vector<ActionType> types)
{
    std::lock_guard guard(m_action_types_lock);
    // The registry as it would be, counted before anything changes. A type
    // given twice in one call counts once, as its later form.
    std::map<std::string_view, ActionType const*> incoming;
    // The keys view the ids inside `types` and the values point at its elements, so `types` must
    // stay untouched until counting is done.
    for (auto const& type : types)
        incoming.insert_or_assign(type.id, &type);
    std::size_t count = m_action_types.size();
    std::size_t bytes = m_action_type_bytes;
    for (auto const& [id, type] : incoming) {
        // The registry's map compares std::string keys only, so the view has to become a string
        // for the lookup.
        auto const existing = m_action_types.find(std::string(id));
        // A replacement leaves the count alone and swaps sizes: a total of 100 with a stored type
        // of 30 and a new form of 12 ends at 82. The subtraction cannot wrap, since each id occurs
        // once in `incoming` and its stored bytes are part of the total.
        if (existing == m_action_types.end())
            ++count;
        else
            bytes -= text_bytes(existing->second);
        bytes += text_bytes(*type);
    }
    // The limits apply to the end result, so a full registry still accepts replacements, and
    // reaching a limit exactly is allowed.
    if (count > max_action_types)
        return make_error("too many action types: at most " + std::to_string(max_action_types) + " can be registered");
    if (bytes > max_action_type_bytes)
        return make_error("action types too large: at most " + std::to_string(max_action_type_bytes) + " bytes of text can be registered");

    // Walks the whole list in its given order, so the last of several types with one id wins,
    // matching what was counted.
    for (auto& type : types) {
        // The key is copied first because moving the type takes its id along.
        std::string id = type.id;
        m_action_types.insert_or_assign(std::move(id), std::move(type));
    }
    m_action_type_bytes = bytes;
    return {};
}

std::optional<ActionType> NotificationState::find_action_type(std::string const& id) const
{
    std::lock_guard guard(m_action_types_lock);
    auto const it = m_action_types.find(id);
    if (it == m_action_types.end())
        return std::nullopt;
    // A copy, since a reference could be overwritten by another registration once the lock is
    // released.
    return it->second;
}

Result<> NotificationState::add_listener(std::string event, Channel channel, std::string webview_label)
{
    std::lock_guard guard(m_listeners_lock);
    if (m_listeners.size() >= max_listeners)
        return make_error("too many listeners: at most " + std::to_string(max_listeners) + " can be registered");
    // Duplicates are kept: the same event and channel added twice get each message twice, and one
    // remove_listener call drops both.
    m_listeners.push_back(Listener { std::move(event), std::move(channel), std::move(webview_label) });
    return {};
}

void NotificationState::remove_page_listeners(std::string_view webview_label)
{
    std::lock_guard guard(m_listeners_lock);
    std::erase_if(m_listeners, [&](Listener const& listener) { return listener.webview_label == webview_label; });
}

void NotificationState::remove_listener(std::string_view event, std::uint32_t channel_id)
{
    std::lock_guard guard(m_listeners_lock);
    std::erase_if(m_listeners, [&](Listener const& listener) {
        return listener.event == event && listener.channel.id() == channel_id;
    });
}

bool NotificationState::has_listener(std::string_view event) const
{
    std::lock_guard guard(m_listeners_lock);
    return std::any_of(m_listeners.begin(), m_listeners.end(),
        [&](Listener const& listener) { return listener.event == event; });
}

std::size_t NotificationState::listener_count() const
{
    std::lock_guard guard(m_listeners_lock);
    return m_listeners.size();
}

void NotificationState::add_action_handler(ActionHandler handler)
{
    std::lock_guard guard(m_handlers_lock);
    // The class offers no way to remove a handler, so whatever it captures must stay valid as long
    // as this state. It must hold a callable, because calling an empty std::function throws.
    m_handlers.push_back(std::move(handler));
}

bool NotificationState::has_action_handlers() const
{
    std::lock_guard guard(m_handlers_lock);
    return !m_handlers.empty();
}

bool NotificationState::wants_responses() const
{
    // Two separate inspections: the locks are never held together.
    return has_action_handlers() || has_listener(action_performed_event);
}

void NotificationState::emit_action(Json const& message) const
{
    // Running a copy lets a handler add another one without invalidating this loop; the new one
    // first runs for the next message. Listeners are collected only afterwards, so one added by a
    // handler still gets this message.
    std::vector<ActionHandler> handlers;
    {
        std::lock_guard guard(m_handlers_lock);
        handlers = m_handlers;
    }
    for (auto const& handler : handlers)
        handler(message);

    // The channels are copied out and sent to with the lock released: a
    // channel sink that reaches into the UI thread must not be able to wait
    // on a page call that is itself waiting for this lock.
    std::vector<Channel> channels;
    {
        std::lock_guard guard(m_listeners_lock);
        for (auto const& listener : m_listeners) {
            if (listener.event == action_performed_event)
                channels.push_back(listener.channel);
        }
    }
    for (auto const& channel : channels)
        (void)channel.send(message);
}

}
