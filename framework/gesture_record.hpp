#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// What a web view has seen lately of navigations and of the user's own input,
// so that a later event the engine reports without saying who asked for it (a
// download, a navigation refused out of sight) can be told whether the user
// asked for it. The engine decides nothing here; the backend feeds facts:
//
//  - `navigation(uri, user_gesture)` for every navigation the engine is about
//    to start that the backend sees (WebKitGTK: every frame's navigation
//    action; WebView2: NavigationStarting), with the engine's own gesture flag;
//  - `user_gesture_for(uri, match)` asks whether the latest recorded
//    navigation to that address, if it is recent enough, came with a gesture.
//    Only the latest counts: a later navigation to the same address without a
//    gesture takes the earlier gesture away;
//  - `download_has_gesture(uri, last_input)` is the download gate's question:
//    the navigation to exactly that address had a gesture, or the user's own
//    input (as the desktop reports it, and only while the window is in front)
//    came recently enough. A backend that gets the gesture from its
//    navigations alone passes no input time.
//
// Each backend gives the limits that fit what its engine reports: how many
// navigations are kept, how long one counts, and how long input counts.
// UI thread only.
class GestureRecord {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t kept_navigations = 64;
        std::chrono::milliseconds navigation_counts_for { 60'000 };
        std::chrono::milliseconds input_counts_for { 0 };
    };

    // How an address is compared with the recorded ones. A request never
    // carries its fragment, while the navigation that made it may.
    enum class Match { Exact, IgnoringFragment };

    explicit GestureRecord(Limits limits)
        : m_limits(limits)
    {
    }

    void navigation(std::string uri, bool user_gesture, Clock::time_point now = Clock::now());

    bool user_gesture_for(std::string_view uri, Match, Clock::time_point now = Clock::now()) const;

    bool download_has_gesture(std::string_view uri, std::optional<Clock::time_point> last_input,
        Clock::time_point now = Clock::now()) const;

private:
    struct Navigation {
        std::string uri;
        bool user_gesture = false;
        Clock::time_point time;
    };

    Limits m_limits;
    std::deque<Navigation> m_navigations;
};

}
