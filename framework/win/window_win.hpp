#pragma once

#include "framework/platform.hpp"
#include "framework/win/web_view_win.hpp"

#include <windows.h>

#include <memory>
#include <string>

namespace orvane::win {

class WinPlatform;

// The class of the shell's top-level windows; window_procedure is theirs.
inline constexpr wchar_t window_class_name[] = L"OrvaneWindow";

// The scale of `window` in dots per inch; 96 (100 %) when it has none.
unsigned window_dpi(HWND window);

// One top-level window holding one web view. The HWND is the desktop's: it
// goes when the user, `close` or the exit clean-up destroys it, and the
// window procedure then hands the window back to its platform.
class WinWindow final : public Window {
public:
    WinWindow(WinPlatform& platform, WindowSpec description, std::shared_ptr<WebViewState> state);

    WinWebView& win_webview() { return m_webview; }
    HWND hwnd() const { return m_window; }
    WindowSpec const& description() const { return m_spec; }

    void reload_page();
    // Keystrokes go to the page: the engine's own windows take the focus.
    void focus_webview();
    void fit_webview();

    // The procedure of every window of window_class_name: the desktop's
    // messages become the window's events, the web view's bounds and focus,
    // and the page's recovery timers.
    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

private:
    std::string const& do_label() const override { return m_spec.label; }
    WebView& do_webview() override { return m_webview; }
    Result<> do_unminimize() override;
    Result<> do_set_focus() override;
    void do_close() override;

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    WinPlatform& m_platform;
    WindowSpec m_spec;
    WinWebView m_webview;
    HWND m_window = nullptr;
};

}
