#pragma once

#include "framework/open_windows.hpp"
#include "framework/platform.hpp"
#include "framework/win/webview2_win.hpp"
#include "framework/win/window_win.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::win {

// The Win32 desktop: one message loop on the main thread, the UI queue
// (tasks posted from any thread run on the loop, through a message-only
// dispatcher window) and the open windows.
class WinPlatform final : public Platform {
public:
    explicit WinPlatform(std::string identifier);
    ~WinPlatform() override;

    // What the window procedure reports.
    void window_event(HWND hwnd, WindowEventKind kind);
    void window_destroyed(HWND hwnd);
    // Log-off or shut-down: every window is closed as on a close request,
    // before WM_ENDSESSION returns, so that the program ends with status 0
    // and the engine lets go of the profile in order.
    void end_session();
    // The browser process ended and took the web view with it: a new
    // environment and web view in the same window, on the home address,
    // with everything the first one had. Failing that, the window would stay
    // dead, so the shell ends as it does when it cannot start.
    void recreate_webview(HWND hwnd);

private:
    Result<> do_init() override;
    int do_run(PlatformClient& client) override;
    void do_quit(int code) override;
    Result<Window*> do_create_window(WindowSpec const& window_spec, WebViewSpec settings) override;
    Window* do_find_window(std::string_view label) override { return m_windows.find(label); }
    Result<std::filesystem::path> do_user_data_folder() const override;
    void do_exit_cleanup() override;

    WinWindow* find(HWND hwnd) const;
    void post(std::function<void()> task);
    void run_tasks();
    static LRESULT CALLBACK dispatcher_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

    std::string m_identifier;
    std::optional<WebView2Loader> m_loader;
    UniqueWindow m_dispatcher;
    std::mutex m_tasks_lock;
    std::deque<std::function<void()>> m_tasks;
    OpenWindows<WinWindow> m_windows;
    // Windows closed before their web view was ready: kept, never listed, so
    // that what create_window returned stays valid.
    std::vector<std::unique_ptr<WinWindow>> m_closed_windows;
    PlatformClient* m_client = nullptr;
    int m_exit_code = 0;
    bool m_quit_requested = false;
};

}
