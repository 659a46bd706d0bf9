#include "framework/win/window_win.hpp"

#include "framework/win/app_loop_win.hpp"
#include "framework/win/platform_win.hpp"
#include "framework/win/user_input_win.hpp"

namespace orvane::win {

namespace {

int scale(int logical, unsigned dpi)
{
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

}

unsigned window_dpi(HWND window)
{
    UINT const dpi = window ? GetDpiForWindow(window) : 0;
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

Size outer_size_for(Size inner, unsigned dpi, unsigned long style, unsigned long extended_style)
{
    RECT rect { 0, 0, scale(inner.width, dpi), scale(inner.height, dpi) };
    AdjustWindowRectExForDpi(&rect, style, FALSE, extended_style, dpi);
    return Size { rect.right - rect.left, rect.bottom - rect.top };
}

WinWindow::WinWindow(WinPlatform& platform, WindowSpec description, std::shared_ptr<WebViewState> state)
    : m_platform(platform)
    , m_spec(std::move(description))
    , m_webview(std::move(state))
{
}

Result<> WinWindow::do_unminimize()
{
    if (IsIconic(m_window))
        ShowWindow(m_window, SW_RESTORE);
    return {};
}

Result<> WinWindow::do_set_focus()
{
    if (!SetForegroundWindow(m_window))
        return make_error("SetForegroundWindow failed");
    return {};
}

void WinWindow::do_close()
{
    DestroyWindow(m_window);
}

void WinWindow::reload_page()
{
    if (auto& webview = m_webview.state().webview)
        webview->Reload();
}

void WinWindow::focus_webview()
{
    if (auto& controller = m_webview.state().controller)
        controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WinWindow::fit_webview()
{
    auto& state = m_webview.state();
    if (!state.controller)
        return;
    RECT bounds {};
    GetClientRect(m_window, &bounds);
    state.controller->put_Bounds(bounds);
}

LRESULT CALLBACK WinWindow::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    if (message == WM_NCCREATE) {
        auto const* create = reinterpret_cast<CREATESTRUCTW const*>(lparam);
        auto* window = static_cast<WinWindow*>(create->lpCreateParams);
        window->m_window = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    auto* window = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!window)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    return window->handle(message, wparam, lparam);
}

LRESULT WinWindow::handle(UINT message, WPARAM wparam, LPARAM lparam)
{
    HWND const hwnd = m_window;
    switch (message) {
    case WM_GETMINMAXINFO: {
        // The content area never shrinks below its minimum, at the window's
        // own scale; no maximum is set.
        if (auto const& minimum = m_spec.min_inner_size) {
            Size const outer = outer_size_for(*minimum, window_dpi(hwnd), static_cast<unsigned long>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize.x = outer.width;
            info->ptMinTrackSize.y = outer.height;
        }
        return 0;
    }
    case WM_DPICHANGED: {
        auto const* suggested = reinterpret_cast<RECT const*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        m_platform.window_event(hwnd, WindowEventKind::ScaleChanged);
        return 0;
    }
    case WM_TIMER:
        if (wparam == reload_timer_id || wparam == recreate_timer_id) {
            KillTimer(hwnd, wparam);
            // A rebuild under way (its waits run this loop) is not started
            // again, nor its page reloaded.
            if (m_webview.state().recovery == WebViewState::Recovery::Rebuilding)
                return 0;
            if (wparam == reload_timer_id)
                reload_page();
            else
                m_platform.recreate_webview(hwnd);
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_SIZE:
        fit_webview();
        m_platform.window_event(hwnd, WindowEventKind::Resized);
        return 0;
    case WM_MOVE:
        if (auto& controller = m_webview.state().controller)
            controller->NotifyParentWindowPositionChanged();
        m_platform.window_event(hwnd, WindowEventKind::Moved);
        return 0;
    case WM_ACTIVATE:
        // The window in front is the one that takes the user's presses for
        // its downloads. The click that brings it to the front came while
        // another window was in front, so its raw input went there; the
        // desktop says here that a click in this window activated it.
        if (LOWORD(wparam) != WA_INACTIVE)
            watch_user_input(hwnd);
        if (LOWORD(wparam) == WA_CLICKACTIVE)
            m_webview.state().downloads.user_pressed();
        m_platform.window_event(hwnd, LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::Blurred : WindowEventKind::Focused);
        // The default handling gives the window the keyboard focus when it
        // is activated (WM_SETFOCUS below passes it on to the page).
        return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_INPUT:
        if (is_user_press(wparam, lparam))
            m_webview.state().downloads.user_pressed();
        // The default handling frees what the system kept of the input.
        return DefWindowProcW(hwnd, message, wparam, lparam);
    case WM_SETFOCUS:
        focus_webview();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // Log-off or shut-down: the program ends as on a close request,
        // before the system ends the process.
        if (wparam)
            m_platform.end_session();
        return 0;
    case WM_CLOSE:
        m_platform.window_event(hwnd, WindowEventKind::CloseRequested);
        DestroyWindow(hwnd);
        return 0;
    case WM_NCDESTROY: {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        LRESULT const result = DefWindowProcW(hwnd, message, wparam, lparam);
        // The platform may free this window: nothing of it is used after.
        m_platform.window_destroyed(hwnd);
        return result;
    }
    default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

}
