#pragma once

#include "framework/gesture_record.hpp"
#include "framework/gtk/glib_ptr.hpp"
#include "framework/platform.hpp"
#include "framework/reload_backoff.hpp"
#include "framework/script_pages.hpp"
#include "framework/substitute_content.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <webkit/webkit.h>

namespace orvane::gtk {

// One WebKitWebView as the shell's WebView: its page calls, its loads and
// failures, its web process, the navigations it decides (navigation_gtk.cpp),
// the scheme requests it answers (scheme_gtk.cpp) and the downloads it allows
// (downloads_gtk.cpp). The engine's signals are translated into facts for the
// portable rules (GestureRecord, SubstituteContent, the navigation road).
class GtkWebViewImpl final : public WebView {
public:
    GtkWebViewImpl(WebViewSpec settings, WebKitWebView* view);
    ~GtkWebViewImpl() override;

    GtkWebViewImpl(GtkWebViewImpl const&) = delete;
    GtkWebViewImpl& operator=(GtkWebViewImpl const&) = delete;

    // The shell's side of an engine web view, or null when it has none (any
    // more).
    static GtkWebViewImpl* from(WebKitWebView* view);

    guint64 page_id() const { return webkit_web_view_get_page_id(m_view); }

    // Connects the engine's signals and the page scripts' message handlers.
    void attach(WebKitUserContentManager* manager);

    // F5 and Ctrl+R, seen before the web view; handled only when the
    // reload-key handler takes them, otherwise they reach the page.
    gboolean reload_key() noexcept;

    // Runs the navigation road for an address the navigation guard refused
    // in the web process, for its side effect (the hand-off); the answer is
    // already known. `fetch_site` and `fetch_user` are the request's own
    // fetch metadata, empty when it had none.
    void redecide(char const* uri, char const* fetch_site, char const* fetch_user);

    // A request on one of the web view's custom schemes (scheme_gtk.cpp).
    void handle_scheme_request(WebKitURISchemeRequest* request) noexcept;

    // Every download of the view's session comes here before anything is
    // written (downloads_gtk.cpp).
    void on_download_started(WebKitDownload* download);

private:
    std::string const& do_label() const override { return m_spec.label; }
    void do_evaluate_script(std::string_view script) override;
    std::string do_current_uri() const override;
    void do_load_uri(std::string_view uri) override;
    void do_show_substitute_html(std::string_view html, std::string_view for_uri) override;
    bool do_substitute_shown() const override;

    // Navigations (navigation_gtk.cpp).
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer) noexcept;
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept;
    void record_navigation(WebKitNavigationAction* action);
    NavigationInitiator recent_initiator(std::string_view uri) const;
    NavigationInitiator initiator_of(WebKitNavigationAction* action, WebKitURIRequest* request) const;
    bool refuses_silently(char const* uri) const;
    void undo_refused_commit();
    // A commit or a failure of the main frame that the navigation road
    // takes care of; true when nothing else is to be done about it.
    bool refused_commit(char const* uri);
    bool refused_failure(char const* failing_uri, GError* error);
    bool hand_off_unanswered(char const* failing_uri);

    // Loads, failures and the web process (web_view_gtk.cpp).
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer) noexcept;
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*, gpointer) noexcept;
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) noexcept;
    static void on_script_message(WebKitUserContentManager*, JSCValue*, gpointer) noexcept;

    WebViewSpec m_spec;
    ScriptPages m_pages;
    // Held, so the view outlives this object even when its window is
    // destroyed first (at exit the windows go before the shell's side).
    WebKitWebView* m_view;
    WebKitUserContentManager* m_content_manager = nullptr;
    bool m_committed_once = false;
    // Every frame's navigations are recorded: the engine gives each its
    // gesture flag, and a download follows its navigation within the minute.
    GestureRecord m_gestures { { 64, std::chrono::seconds(60), std::chrono::seconds(0) } };
    // The address of the last main-frame document the road allowed.
    std::string m_allowed_uri;
    ReloadBackoff m_reload_backoff;
    guint m_reload_timer = 0;
    SubstituteContent m_substitute;
};

// The engine objects a web view is made of, before it joins a window.
struct WebViewParts {
    GObjectPtr<WebKitNetworkSession> session;
    GObjectPtr<WebKitUserContentManager> manager;
    // Floating until a window takes it as its child.
    WebKitWebView* view = nullptr;
    std::unique_ptr<GtkWebViewImpl> webview;
};

// Makes the web view of `settings` in `context`: its own network session
// (profile, cookies, downloads), the page scripts, the engine settings, and
// the shell's side of it with its signals connected.
WebViewParts make_web_view(WebKitWebContext* context, WebViewSpec settings);

}
