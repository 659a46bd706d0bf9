#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "framework/ipc.hpp"
#include "notify/record.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::notify {

// The event a page listens to for the user's responses.
inline constexpr std::string_view action_performed_event = "actionPerformed";

using ActionHandler = std::function<void(Json const& message)>;

// A page has no need for more listeners than this at once; each costs one
// message per action.
inline constexpr std::size_t max_listeners = 256;

// Bounds of the action type registry: far more buttons than a desktop shows.
inline constexpr std::size_t max_action_types = 256;
inline constexpr std::size_t max_action_type_bytes = 4 * 1024 * 1024;

// The feature's shared state: the action type registry, the page listener
// registry and the in-process action handlers. Each has its own lock, and no
// method holds two of them at once; callbacks and channel sends run with no
// lock held, so a channel sink or a handler may call back in.
class NotificationState {
public:
    // Stores each type under its id, replacing one with the same id. The
    // registry lives as long as the process, so it is bounded: a call that
    // would leave more than `max_action_types` types, or more than
    // `max_action_type_bytes` of their texts, changes nothing and fails.
    Result<> register_action_types(std::vector<ActionType> types);
    std::optional<ActionType> find_action_type(std::string const& id) const;

    // Appends (event, channel) for the page of the web view `webview_label`;
    // fails once the registry holds `max_listeners` entries.
    Result<> add_listener(std::string event, Channel channel, std::string webview_label = {});
    // Removes every entry whose event and channel id both match, keeping the
    // order of the others. No match is no error.
    void remove_listener(std::string_view event, std::uint32_t channel_id);
    // Drops every entry of the web view's page: its document is gone, and
    // with it every callback its channels reached.
    void remove_page_listeners(std::string_view webview_label);
    bool has_listener(std::string_view event) const;
    std::size_t listener_count() const;

    void add_action_handler(ActionHandler handler);
    bool has_action_handlers() const;

    // True when a response has somewhere to go: then a notification is
    // delivered in the waiting mode.
    bool wants_responses() const;

    // Hands an action message to every action handler, then sends it on the
    // channel of every "actionPerformed" listener in registry order. A send
    // that fails is skipped.
    void emit_action(Json const& message) const;

private:
    struct Listener {
        std::string event;
        Channel channel;
        std::string webview_label;
    };

    mutable std::mutex m_action_types_lock;
    std::map<std::string, ActionType> m_action_types;
    std::size_t m_action_type_bytes = 0;

    mutable std::mutex m_listeners_lock;
    std::vector<Listener> m_listeners;

    mutable std::mutex m_handlers_lock;
    std::vector<ActionHandler> m_handlers;
};

}
