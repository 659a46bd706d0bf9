/*
 * Builds one web view inside a window, passes the engine's navigation, key and process events on
 * to the shell's handlers, and brings the page back after an engine process ends. The event side
 * and the WinWebView adapter share one WebViewState. A lost page is reloaded, at once or by timer;
 * a lost browser process moves `recovery` away from None until rebuild_finished, with
 * rebuild_started and rebuild_finished meant to stand around the new build_webview. That build
 * dispatches window messages while it waits, so events, and even the closing of the window, can
 * come in the middle of it.
 */
#include "framework/win/web_view_win.hpp"

#include "base/wide_win.hpp"
#include "framework/ui_thread.hpp"
#include "framework/win/page_events_win.hpp"
#include "framework/win/scheme_win.hpp"

#include <algorithm>
#include <utility>

namespace orvane::win {

namespace {

// How long a rebuild waits for the engine to report that the browser
// process that ended has let go of the profile folder, before it starts
// anyway.
constexpr UINT browser_exit_limit_ms = 30 * 1000;

// Why building a web view stopped when its window was closed first.
constexpr std::string_view window_closed_while_starting = "the window was closed while the engine was starting";

using ScriptRun = Handler<ICoreWebView2ExecuteScriptCompletedHandler, &IID_ICoreWebView2ExecuteScriptCompletedHandler,
    HRESULT, LPCWSTR>;

}

std::string WebViewState::source() const
{
    wchar_t* source = nullptr;
    if (!webview || FAILED(webview->get_Source(&source)))
        return {};
    return take_co_string(source);
}

void WebViewState::show_substitute(std::string_view html)
{
    // Noted before the navigation starts, so the events it raises already find the request in
    // place.
    substitute.asked();
    if (webview)
        webview->NavigateToString(to_wide(html).c_str());
}

void WebViewState::navigation_allowed(UINT64 id, std::string address)
{
    substitute.navigation_let_through();
    // The id and the address are kept as a pair: navigation_completed uses the address only for a
    // failure that carries the same id.
    navigation_id = id;
    navigation_uri = std::move(address);
}

void WebViewState::navigation_completed(ICoreWebView2NavigationCompletedEventArgs* arguments)
{
    BOOL success = FALSE;
    if (FAILED(arguments->get_IsSuccess(&success)))
        return;
    // Told of successes as well as failures, hence ahead of the success check; when it returns
    // true the ending goes no further and on_load_failed is not called.
    if (substitute.load_ended(success != FALSE))
        return;
    if (success)
        return;
    UINT64 id = 0;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    arguments->get_NavigationId(&id);
    arguments->get_WebErrorStatus(&status);
    LoadFailure failure;
    // If navigation 8 was let through last, a late failure of navigation 7 does not match and is
    // reported under the document's address, not under 8's. Before any navigation was let through,
    // the empty navigation_uri leads to source() as well.
    failure.uri = id == navigation_id && !navigation_uri.empty() ? navigation_uri : source();
    failure.network = is_network_error(status);
    failure.message = "WebView2 web error status " + std::to_string(static_cast<int>(status));
    if (adapter && description.on_load_failed)
        description.on_load_failed(*adapter, failure);
}

bool WebViewState::reload_key(ICoreWebView2AcceleratorKeyPressedEventArgs* arguments)
{
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
    UINT key = 0;
    if (FAILED(arguments->get_KeyEventKind(&kind)) || FAILED(arguments->get_VirtualKey(&key)))
        return false;
    // A key pressed with Alt held arrives as a system key down, so both kinds go on to
    // is_reload_key.
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
        return false;
    // GetKeyState sets the top bit of its signed result for a held key, so held reads as negative;
    // the toggle state is in the lowest bit and does not disturb the test.
    bool const control = GetKeyState(VK_CONTROL) < 0;
    bool const shift = GetKeyState(VK_SHIFT) < 0;
    bool const alt = GetKeyState(VK_MENU) < 0;
    if (!is_reload_key(key, control, shift, alt) || !adapter || !description.on_reload_key)
        return false;
    return description.on_reload_key(*adapter);
}

void WebViewState::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
{
    ProcessFailureAction const action = process_failure_action(kind);
    if (action == ProcessFailureAction::Nothing || !window)
        return;
    if (recovery == Recovery::Rebuilding) {
        // No second rebuild over the first: the failure waits for it
        // to finish. A lost browser process outweighs a lost page.
        if (!failed_while_rebuilding || action == ProcessFailureAction::RecreateWebView)
            failed_while_rebuilding = kind;
        return;
    }
    // A replacement is already on its way. Returning before next_wait keeps repeated reports of
    // the same loss from drawing further waits from the backoff.
    if (recovery != Recovery::None)
        return;
    auto const wait = std::chrono::duration_cast<std::chrono::milliseconds>(reload_backoff.next_wait());
    // The newest failure decides alone: a reload still waiting on its timer must not fire into a
    // web view that is about to be replaced.
    KillTimer(window, reload_timer_id);
    KillTimer(window, recreate_timer_id);
    if (action == ProcessFailureAction::ReloadPage) {
        if (wait.count() == 0) {
            if (webview)
                webview->Reload();
            return;
        }
        SetTimer(window, reload_timer_id, static_cast<UINT>(wait.count()), nullptr);
        return;
    }
    // The new web view may use the profile folder only once the engine
    // reports the old browser process gone (BrowserProcessExited); the
    // dead web view is closed once this event has returned. A runtime
    // that never reports it is given a limit.
    recovery = Recovery::AwaitingBrowserExit;
    // The recreate timer serves twice: here it is the limit on waiting for the exit report, and
    // browser_exited sets it again, under the same id, for the backoff kept in recreate_wait.
    recreate_wait = wait;
    SetTimer(window, recreate_timer_id, browser_exit_limit_ms, nullptr);
    post_to_ui([weak = weak_from_this()] {
        auto state = weak.lock();
        // If the exit was reported before this task ran, recovery has moved on to Waiting and the
        // task leaves the controller alone; rebuild_started closes it then.
        if (!state || state->recovery != Recovery::AwaitingBrowserExit)
            return;
        // Moved out of the state first, so whatever runs during Close finds no controller and
        // rebuild_started has none to close a second time.
        if (auto old = std::move(state->controller))
            old->Close();
        state->webview.Reset();
    });
}

void WebViewState::browser_exited()
{
    if (recovery == Recovery::Rebuilding)
        browser_exited_while_rebuilding = true;
    if (recovery != Recovery::AwaitingBrowserExit || !window)
        return;
    recovery = Recovery::Waiting;
    // Replaces the running limit. With a wait of 2000 ms and an exit reported after 300 ms, the
    // timer is due about 2300 ms after the failure; a wait of 0 is raised to USER_TIMER_MINIMUM.
    SetTimer(window, recreate_timer_id, std::max<UINT>(USER_TIMER_MINIMUM, static_cast<UINT>(recreate_wait.count())), nullptr);
}

void WebViewState::rebuild_started()
{
    // Set before Close, so a failure that arrives from here on is held for rebuild_finished
    // instead of starting another recovery.
    recovery = Recovery::Rebuilding;
    failed_while_rebuilding.reset();
    browser_exited_while_rebuilding = false;
    KillTimer(window, reload_timer_id);
    KillTimer(window, recreate_timer_id);
    if (controller)
        controller->Close();
    controller.Reset();
    webview.Reset();
    environment.Reset();
    substitute.reset();
}

void WebViewState::rebuild_finished()
{
    // Must come before process_failed is called below, which would otherwise see Rebuilding and
    // merely store the failure again.
    recovery = Recovery::None;
    auto const failed = std::exchange(failed_while_rebuilding, std::nullopt);
    bool const exited = std::exchange(browser_exited_while_rebuilding, false);
    if (!failed)
        return;
    process_failed(*failed);
    // The exit report has already come and been noted, so it is replayed; without this the
    // recovery would sit out the whole browser_exit_limit_ms. After a mere page failure recovery
    // is still None and the exit is dropped.
    if (exited && recovery == Recovery::AwaitingBrowserExit)
        browser_exited();
}

Result<> build_webview(WebView2Loader const& loader, WebViewState& state, HWND window)
{
    auto const still_open = [window] { return IsWindow(window) != FALSE; };
    auto environment = create_environment(loader, state.description.data_directory, still_open);
    if (!environment)
        return tl::unexpected(environment.error());
    // create_environment also returns without an error when the window closed during its wait,
    // possibly with a null object, so the window is checked before the result is used.
    if (!still_open())
        return make_error(std::string(window_closed_while_starting));
    state.environment = std::move(*environment);
    if (auto watched = watch_browser_process(state); !watched)
        return watched;

    auto controller = create_controller(state.environment.Get(), window, still_open);
    if (!controller)
        return tl::unexpected(controller.error());
    if (!still_open()) {
        if (*controller)
            (*controller)->Close();
        return make_error(std::string(window_closed_while_starting));
    }
    state.controller = std::move(*controller);
    if (HRESULT const got = state.controller->get_CoreWebView2(&state.webview); FAILED(got) || !state.webview)
        return tl::unexpected(hresult_error("ICoreWebView2Controller::get_CoreWebView2", FAILED(got) ? got : E_POINTER));

    if (auto applied = apply_settings(state.webview.Get(), state.controller.Get()); !applied)
        return applied;
    if (auto hooked = install_navigation_events(state); !hooked)
        return hooked;
    if (auto hooked = install_document_events(state); !hooked)
        return hooked;
    if (auto hooked = install_scheme_handler(state); !hooked)
        return hooked;
    if (auto hooked = install_page_events(state); !hooked)
        return hooked;
    std::vector<std::wstring> scripts;
    for (auto const& script : state.description.scripts)
        scripts.push_back(to_wide(state.pages->wrap(script)));
    if (auto added = add_scripts(state.webview.Get(), scripts, still_open); !added)
        return added;
    // add_scripts likewise reports success when it gave up on a closed window.
    if (!still_open())
        return make_error(std::string(window_closed_while_starting));
    return {};
}

WinWebView::WinWebView(std::shared_ptr<WebViewState> state)
    : m_state(std::move(state))
{
    m_state->adapter = this;
}

WinWebView::~WinWebView()
{
    // Event handlers can still reach the shared state after this object is gone; the null pointer
    // tells them there is no one left to call.
    m_state->adapter = nullptr;
}

// Only a document of the script pages runs it: an answer or a channel
// message meant for the shell's pages never reaches another document that
// took their place meanwhile.
void WinWebView::do_evaluate_script(std::string_view script)
{
    // The completion handler ignores the result, so a script that fails goes unreported; without a
    // web view the script is dropped, not queued.
    if (m_state->webview)
        m_state->webview->ExecuteScript(to_wide(m_state->pages->wrap(script)).c_str(),
            adopt(ScriptRun::make([](HRESULT, LPCWSTR) { return S_OK; })).Get());
}

void WinWebView::do_load_uri(std::string_view uri)
{
    if (m_state->webview)
        m_state->webview->Navigate(to_wide(uri).c_str());
}

// The address stays that of the failed load only as far as WebView2 allows:
// content given as text shows under its own address.
void WinWebView::do_show_substitute_html(std::string_view html, std::string_view)
{
    m_state->show_substitute(html);
}

}
