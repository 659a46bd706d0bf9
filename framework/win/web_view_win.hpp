#pragma once

#include "framework/platform.hpp"
#include "framework/reload_backoff.hpp"
#include "framework/script_pages.hpp"
#include "framework/substitute_content.hpp"
#include "framework/win/com_win.hpp"
#include "framework/win/downloads_win.hpp"
#include "framework/win/webview2_win.hpp"

#include <WebView2.h>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::win {

// The window timers that bring a page back after an engine process ended.
inline constexpr UINT_PTR reload_timer_id = 1;
inline constexpr UINT_PTR recreate_timer_id = 2;

// What the web view's event handlers share with the web view; they hold it
// weakly, so an event after the web view is gone does nothing. The engine's
// events come here as facts; the decisions are the portable classes'
// (SubstituteContent, GestureRecord, ReloadBackoff) and the shell's own
// (the WebViewSpec's handlers).
struct WebViewState : std::enable_shared_from_this<WebViewState> {
    WebViewSpec description;
    Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment;
    Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller;
    Microsoft::WRL::ComPtr<ICoreWebView2> webview;
    std::vector<std::string> scheme_names;
    // The shell's side of this web view, handed to the page handlers; null
    // once it is gone.
    WebView* adapter = nullptr;
    HWND window = nullptr;

    // The latest main-frame navigation let through, so a failure names the
    // address that failed.
    UINT64 navigation_id = 0;
    std::string navigation_uri;

    // Substitute content (the offline page): asked for, let through once,
    // on display.
    SubstituteContent substitute;

    ReloadBackoff reload_backoff;

    // Where bringing back a web view whose browser process ended stands:
    // waiting for the engine to report that the process let go of the
    // profile folder, waiting out the backoff, or building the new one. While
    // one is under way, further failures and timers start nothing.
    enum class Recovery { None, AwaitingBrowserExit, Waiting, Rebuilding };
    Recovery recovery = Recovery::None;
    std::chrono::milliseconds recreate_wait { 0 };
    // What the web view being built reported while its rebuild was under
    // way (its waits run the window's loop): its gravest process failure
    // and whether its browser process has exited. Handled once the rebuild
    // has finished, so the window never keeps a dead web view.
    std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> failed_while_rebuilding;
    bool browser_exited_while_rebuilding = false;

    // The pages that get the scripts and may post messages.
    std::unique_ptr<ScriptPages> pages;
    DownloadGate downloads;

    // The address of the top-level document, as the engine reports it.
    std::string source() const;

    void show_substitute(std::string_view html);
    // The substitute content's own navigation: the shell asked for it, so
    // it is not the page's to be decided.
    bool is_substitute_navigation(std::string const& address) { return substitute.own_navigation(address); }
    void navigation_allowed(UINT64 id, std::string address);
    void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* arguments);
    bool reload_key(ICoreWebView2AcceleratorKeyPressedEventArgs* arguments);

    // A page that ran once comes back; one that keeps ending its process
    // comes back later each time. The browser process takes the web view
    // with it: a new one is made in the same window, never from inside the
    // engine's own event.
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    // BrowserProcessExited of this web view's environment.
    void browser_exited();
    // A rebuild begins: the dead web view's engine objects go.
    void rebuild_started();
    // The rebuild has finished: what its web view reported meanwhile is
    // handled as it would have been then.
    void rebuild_finished();
};

// Makes the environment and the web view of `state` in `window`, with its
// settings, event handlers and page scripts. Runs the window's message loop
// while WebView2 answers; a window closed meanwhile ends it with an error.
Result<> build_webview(WebView2Loader const& loader, WebViewState& state, HWND window);

class WinWebView final : public WebView {
public:
    explicit WinWebView(std::shared_ptr<WebViewState> state);
    ~WinWebView() override;

    WinWebView(WinWebView const&) = delete;
    WinWebView& operator=(WinWebView const&) = delete;

    WebViewState& state() { return *m_state; }
    std::shared_ptr<WebViewState> const& shared_state() const { return m_state; }

private:
    std::string const& do_label() const override { return m_state->description.label; }
    void do_evaluate_script(std::string_view script) override;
    std::string do_current_uri() const override { return m_state->source(); }
    void do_load_uri(std::string_view uri) override;
    void do_show_substitute_html(std::string_view html, std::string_view for_uri) override;
    bool do_substitute_shown() const override { return m_state->substitute.shown(false); }

    std::shared_ptr<WebViewState> m_state;
};

}
