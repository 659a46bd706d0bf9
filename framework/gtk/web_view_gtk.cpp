#include "framework/gtk/web_view_gtk.hpp"

#include "base/fatal.hpp"
#include "framework/gtk/downloads_gtk.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <optional>
#include <utility>

namespace orvane::gtk {

namespace {

char const webview_key[] = "orvane-webview";

// The script world of the script message handlers and their relay.
char const message_world[] = "orvane-messages";

// The longest message text the relay hands on, in UTF-16 code units: a page
// call sent by message is never near it.
constexpr std::size_t max_message_length = 1024 * 1024;

// Handler names are the program's own constants, written into the relay
// script as they are.
bool is_handler_name(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}

GtkWebViewImpl::GtkWebViewImpl(WebViewSpec settings, WebKitWebView* view)
    : m_spec(std::move(settings))
    , m_pages(m_spec.script_pages)
    , m_view(WEBKIT_WEB_VIEW(g_object_ref(view)))
{
    g_object_set_data(G_OBJECT(m_view), webview_key, this);
}

GtkWebViewImpl::~GtkWebViewImpl()
{
    if (m_reload_timer)
        g_source_remove(m_reload_timer);
    g_object_set_data(G_OBJECT(m_view), webview_key, nullptr);
    g_signal_handlers_disconnect_by_data(m_view, this);
    if (m_content_manager)
        g_signal_handlers_disconnect_by_data(m_content_manager, this);
    g_object_unref(m_view);
}

GtkWebViewImpl* GtkWebViewImpl::from(WebKitWebView* view)
{
    return view ? static_cast<GtkWebViewImpl*>(g_object_get_data(G_OBJECT(view), webview_key)) : nullptr;
}

// Only a document of the script pages runs it: an answer or a channel
// message meant for the shell's pages never reaches another document that
// took their place meanwhile.
void GtkWebViewImpl::do_evaluate_script(std::string_view script)
{
    auto const wrapped = m_pages.wrap(script);
    webkit_web_view_evaluate_javascript(m_view, wrapped.data(), static_cast<gssize>(wrapped.size()), nullptr, nullptr,
        nullptr, nullptr, nullptr);
}

std::string GtkWebViewImpl::do_current_uri() const
{
    char const* uri = webkit_web_view_get_uri(m_view);
    return uri ? uri : "";
}

void GtkWebViewImpl::do_load_uri(std::string_view uri)
{
    webkit_web_view_load_uri(m_view, std::string(uri).c_str());
}

void GtkWebViewImpl::do_show_substitute_html(std::string_view html, std::string_view for_uri)
{
    std::string const content(html);
    std::string const address(for_uri);
    m_substitute.asked();
    webkit_web_view_load_alternate_html(m_view, content.c_str(), address.c_str(), address.c_str());
}

bool GtkWebViewImpl::do_substitute_shown() const
{
    return m_substitute.shown(webkit_web_view_is_loading(m_view) != FALSE);
}

gboolean GtkWebViewImpl::reload_key() noexcept
{
    if (!m_spec.on_reload_key)
        return FALSE;
    return m_spec.on_reload_key(*this) ? TRUE : FALSE;
}

void GtkWebViewImpl::attach(WebKitUserContentManager* manager)
{
    m_content_manager = manager;
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // The message handlers live in a script world of their own, reached
    // only through a relay injected into the top-level documents of the
    // script pages: in the page's world the engine would hand them to
    // every frame, foreign ones included, and it tells the receiver
    // nothing about the sender. The relay adds the origin of the document
    // it was injected into, read at that document's start, out of the
    // page's reach: a message is judged by the document that posted it,
    // never by an address the web view may be loading meanwhile.
    // Page scripts post with
    //   document.dispatchEvent(new CustomEvent('orvane-message:<name>', {detail: text}))
    for (auto const& [name, handler] : m_spec.message_handlers) {
        assert(is_handler_name(name));
        if (!is_handler_name(name))
            continue;
        webkit_user_content_manager_register_script_message_handler(manager, name.c_str(), message_world);
        std::string const signal = "script-message-received::" + name;
        g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), this);
        std::string const relay = "(function () { const handler = window.webkit.messageHandlers['" + name
            + "']; const origin = window.location.origin; document.addEventListener('orvane-message:" + name
            + "', function (event) { if (typeof event.detail === 'string' && event.detail.length <= "
            + std::to_string(max_message_length) + ") handler.postMessage({origin: origin, body: event.detail}); }); })();";
        WebKitUserScript* script = webkit_user_script_new_for_world(m_pages.wrap(relay).c_str(),
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, message_world,
            m_pages.list(), nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
}

void GtkWebViewImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* self = static_cast<GtkWebViewImpl*>(data);
    if (self->m_spec.on_document_replaced)
        self->m_spec.on_document_replaced(*self);
    char const* uri = webkit_web_view_get_uri(view);
    if (self->refused_commit(uri))
        return;
    self->m_allowed_uri = uri ? uri : "";
    self->m_committed_once = true;
    self->m_substitute.committed();
}

gboolean GtkWebViewImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
    gpointer data) noexcept
{
    auto* self = static_cast<GtkWebViewImpl*>(data);
    self->m_substitute.load_ended(false);
    if (self->refused_failure(failing_uri, error))
        return TRUE;
    if (!error)
        return FALSE;
    LoadFailure failure;
    failure.uri = failing_uri ? failing_uri : "";
    failure.message = error->message ? error->message : "";
    // A load the shell or a newer navigation stopped is reported as
    // WebKit's own "cancelled"; a refused navigation as a policy error.
    // The network stack reports a connection or TLS handshake that timed
    // out as a cancelled GIO operation: that one is a network failure.
    bool const cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    failure.network = !cancelled
        && (error->domain == WEBKIT_NETWORK_ERROR || error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR
            || error->domain == G_TLS_ERROR);
    if (failure.network && self->hand_off_unanswered(failing_uri))
        return TRUE;
    if (self->m_spec.on_load_failed && self->m_spec.on_load_failed(*self, failure))
        return TRUE;
    // Whatever else failed, the engine's error page never takes the place
    // of a page the window already shows.
    return self->m_committed_once ? TRUE : FALSE;
}

void GtkWebViewImpl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
    gpointer data) noexcept
{
    auto* self = static_cast<GtkWebViewImpl*>(data);
    if (!self->m_committed_once)
        report_fatal(reason == WEBKIT_WEB_PROCESS_CRASHED ? "the web process could not start: it crashed"
                                                          : "the web process could not start: it was terminated");
    // A page that ran once comes back on reload; one that keeps ending
    // its process comes back later each time.
    auto const wait = std::chrono::duration_cast<std::chrono::milliseconds>(self->m_reload_backoff.next_wait());
    if (wait.count() == 0) {
        webkit_web_view_reload(view);
        return;
    }
    if (self->m_reload_timer)
        g_source_remove(self->m_reload_timer);
    self->m_reload_timer = g_timeout_add(static_cast<guint>(wait.count()), [](gpointer data) -> gboolean {
        auto* impl = static_cast<GtkWebViewImpl*>(data);
        impl->m_reload_timer = 0;
        webkit_web_view_reload(impl->m_view);
        return G_SOURCE_REMOVE;
    }, self);
}

void GtkWebViewImpl::on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer data) noexcept
{
    auto* self = static_cast<GtkWebViewImpl*>(data);
    // The signal detail names the handler; all our handlers are looked up
    // by the name the page used, which the detail carries.
    GSignalInvocationHint* hint = g_signal_get_invocation_hint(self->m_content_manager);
    char const* detail = hint ? g_quark_to_string(hint->detail) : nullptr;
    auto const handler = self->m_spec.message_handlers.find(detail ? detail : "");
    if (handler == self->m_spec.message_handlers.end())
        return;
    // Only the relay posts here: an object with the sender's origin and
    // the text.
    if (!jsc_value_is_object(value))
        return;
    auto const text_of = [value](char const* property) -> std::optional<std::string> {
        auto member = adopt(jsc_value_object_get_property(value, property));
        if (!member || !jsc_value_is_string(member.get()))
            return std::nullopt;
        GCharPtr text(jsc_value_to_string(member.get()));
        return text ? std::optional<std::string>(text.get()) : std::nullopt;
    };
    auto origin = text_of("origin");
    auto body = text_of("body");
    if (!origin || !body)
        return;
    ScriptMessage message;
    message.body = std::move(*body);
    message.frame_origin = std::move(*origin);
    message.page_uri = self->m_allowed_uri;
    message.webview_label = self->m_spec.label;
    handler->second(std::move(message));
}

WebViewParts make_web_view(WebKitWebContext* context, WebViewSpec settings)
{
    WebViewParts parts;
    parts.session = adopt(webkit_network_session_new(settings.data_directory.c_str(), settings.cache_directory.c_str()));
    watch_downloads(parts.session.get());
    // Local storage persists with the data folder alone; cookies need
    // persistent storage set explicitly.
    auto const cookies = (settings.data_directory / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(parts.session.get()),
        cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // The scripts carry the invoke key: the engine injects them only into
    // documents whose address matches a script page.
    parts.manager = adopt(webkit_user_content_manager_new());
    ScriptPages const pages(settings.script_pages);
    for (auto const& script : settings.scripts) {
        WebKitUserScript* user_script = webkit_user_script_new(pages.wrap(script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages.list(), nullptr);
        webkit_user_content_manager_add_script(parts.manager.get(), user_script);
        webkit_user_script_unref(user_script);
    }

    WebKitSettings* engine_settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(engine_settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(engine_settings, FALSE);
    webkit_settings_set_enable_javascript(engine_settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(engine_settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(engine_settings, FALSE);
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    parts.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", parts.session.get(), "web-context",
        context, "user-content-manager", parts.manager.get(), "settings", engine_settings, "website-policies", policies,
        "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr));
    g_object_unref(engine_settings);
    g_object_unref(policies);

    parts.webview = std::make_unique<GtkWebViewImpl>(std::move(settings), parts.view);
    parts.webview->attach(parts.manager.get());
    return parts;
}

}
