#pragma once

#include "framework/platform.hpp"

#include <algorithm>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// The windows a platform has open, and what follows when one goes: which one
// a label names, which one is the last, and how the rest are closed at exit.
// A backend keeps one list of its own window type `W` and feeds it facts:
//
//  - `add` once a window is made and shown, newest last;
//  - `find(label)`, or `find_if` with the backend's own handle
//    (a GtkWindow*, an HWND), to map an event back to its window;
//  - `remove(window, client)` when the desktop reports the native window
//    destroyed, whoever destroyed it (the user, `Window::close`, exit
//    clean-up). The window leaves the list, the client hears `Destroyed`,
//    then `on_last_window_closed` when no window is left and the shell is not
//    closing at exit. The window is handed back, so the backend can let go of
//    its engine objects in the order they need before it is destroyed;
//  - `close_all(destroy)` from `exit_cleanup`: from then on the list is
//    closing, and every window, newest first, is given to `destroy`, which
//    asks the desktop to destroy its native window (and so comes back through
//    `remove`). A window `destroy` did not remove leaves the list anyway,
//    without events, so that exit always ends.
//
// UI thread only, like the windows themselves.
template<std::derived_from<Window> W>
class OpenWindows {
public:
    W& add(std::unique_ptr<W> window)
    {
        assert_ui_thread();
        assert(window && !find(window->label()));
        m_windows.push_back(std::move(window));
        return *m_windows.back();
    }

    W* find(std::string_view label) const
    {
        return find_if([label](W const& window) { return window.label() == label; });
    }

    template<std::predicate<W const&> Predicate>
    W* find_if(Predicate&& predicate) const
    {
        for (auto const& window : m_windows) {
            if (predicate(*window))
                return window.get();
        }
        return nullptr;
    }

    std::unique_ptr<W> remove(W& window, PlatformClient* client)
    {
        assert_ui_thread();
        auto gone = take(window);
        if (!gone)
            return nullptr;
        if (client)
            client->on_window_event(gone->label(), WindowEventKind::Destroyed);
        if (m_windows.empty() && client && !m_closing)
            client->on_last_window_closed();
        return gone;
    }

    void close_all(std::function<void(W&)> const& destroy)
    {
        assert_ui_thread();
        m_closing = true;
        while (!m_windows.empty()) {
            W& newest = *m_windows.back();
            destroy(newest);
            if (!m_windows.empty() && m_windows.back().get() == &newest)
                take(newest);
        }
    }

    // Whether exit clean-up has begun: a window that goes now is not the
    // user closing the last one.
    bool closing() const { return m_closing; }
    bool empty() const { return m_windows.empty(); }
    std::size_t size() const { return m_windows.size(); }
    W& front() const { return *m_windows.front(); }

    // Oldest first.
    auto begin() const { return m_windows.begin(); }
    auto end() const { return m_windows.end(); }

private:
    std::unique_ptr<W> take(W& window)
    {
        auto const found = std::find_if(m_windows.begin(), m_windows.end(),
            [&](auto const& open) { return open.get() == &window; });
        if (found == m_windows.end())
            return nullptr;
        std::unique_ptr<W> gone = std::move(*found);
        m_windows.erase(found);
        return gone;
    }

    std::vector<std::unique_ptr<W>> m_windows;
    bool m_closing = false;
};

}
