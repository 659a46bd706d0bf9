#pragma once

#include "framework/gesture_record.hpp"
#include "framework/platform.hpp"
#include "framework/win/com_win.hpp"

#include <WebView2.h>
#include <chrono>
#include <optional>
#include <string>

namespace orvane::win {

// Decides the downloads of one web view. WebView2 tells nothing of who asked
// for a download when it starts one: the document is the top-level one the
// web view shows, and the user gesture is that of the main-frame navigation
// to the same address that became the download, if there was one shortly
// before, or else the user's own press (a mouse button or a key going down)
// of the last few seconds while the window is in front (a download link or a
// blob: export raises no navigation). A download nothing accounts for is
// refused.
class DownloadGate {
public:
    // A main-frame navigation the engine is about to start.
    void navigation_starting(std::string uri, bool user_gesture);

    // A press of the user's in the web view's window while it was in front,
    // as its raw input reported it.
    void user_pressed() { m_last_press = GestureRecord::Clock::now(); }

    // DownloadStarting: cancels the download unless
    // `description.decide_download` allows it; an allowed one is saved under a
    // fresh name in `description.download_folder`, without the engine's own
    // download window, and reported to `description.on_download_done` when it
    // ends. `document` is the address of the top-level document, `window`
    // the web view's window.
    void download_starting(ICoreWebView2DownloadStartingEventArgs* arguments, std::string const& document,
        WebViewSpec const& description, HWND window);

private:
    // Navigations are kept 16 deep and count for 10 s; input counts for 5 s.
    GestureRecord m_gestures { { 16, std::chrono::seconds(10), std::chrono::seconds(5) } };
    std::optional<GestureRecord::Clock::time_point> m_last_press;
};

}
