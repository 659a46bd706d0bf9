#include "framework/gtk/navigation_gtk.hpp"

#include "framework/gtk/web_view_gtk.hpp"
#include "framework/navigation.hpp"

#include <cstring>
#include <libsoup/soup.h>
#include <string_view>

namespace orvane::gtk {

namespace {

// What a web-process extension points a main-frame request at when it
// refuses it, and the message that tells the UI process so.
char const refused_navigation_address[] = "orvane-refused:";
char const navigation_refused_message[] = "orvane.navigation-refused";

bool scheme_is(char const* uri, std::string_view scheme)
{
    // A shorter uri already differs at its terminator, so the index is read only after a full
    // match: tel:1 has its colon at index 3, telex:1 has an e.
    return g_ascii_strncasecmp(uri, scheme.data(), scheme.size()) == 0 && uri[scheme.size()] == ':';
}

// Schemes whose refusal hands the address to the desktop.
bool is_handed_off_scheme(std::string_view address)
{
    for (std::string_view scheme : { "http:", "https:", "mailto:", "tel:" }) {
        if (address.size() >= scheme.size() && g_ascii_strncasecmp(address.data(), scheme.data(), scheme.size()) == 0)
            return true;
    }
    return false;
}

}

bool is_mail_or_telephone_address(char const* uri)
{
    return uri && (scheme_is(uri, "mailto") || scheme_is(uri, "tel"));
}

NavigationFrame navigation_frame(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri)
        return NavigationFrame::Undecided;

    if (!webkit_navigation_action_is_redirect(action))
        return NavigationFrame::Undecided;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    char const* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    if (!destination)
        return NavigationFrame::Undecided;
    return std::strcmp(destination, "document") == 0 ? NavigationFrame::Main : NavigationFrame::Sub;
}

bool is_main_frame_navigation(WebKitWebView*, WebKitNavigationAction* action)
{
    // Undecided counts as not main, so on_decide_policy returns FALSE and leaves the request to
    // the engine.
    return navigation_frame(action) == NavigationFrame::Main;
}

void relay_refused_navigations(WebKitWebContext* context, std::function<GtkWebViewImpl*(guint64 page)> web_view_of_page)
{
    auto* lookup = new std::function<GtkWebViewImpl*(guint64)>(std::move(web_view_of_page));
    g_signal_connect_data(context, "user-message-received",
        G_CALLBACK(+[](WebKitWebContext*, WebKitUserMessage* message, gpointer data) noexcept -> gboolean {
            if (g_strcmp0(webkit_user_message_get_name(message), navigation_refused_message) != 0)
                return FALSE;
            GVariant* parameters = webkit_user_message_get_parameters(message);
            if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tsss)")))
                return TRUE;
            guint64 page = 0;
            char const* uri = nullptr;
            char const* fetch_site = nullptr;
            char const* fetch_user = nullptr;
            g_variant_get(parameters, "(t&s&s&s)", &page, &uri, &fetch_site, &fetch_user);
            if (auto* target = (*static_cast<std::function<GtkWebViewImpl*(guint64)>*>(data))(page))
                target->redecide(uri, fetch_site, fetch_user);
            return TRUE;
        }),
        lookup, [](gpointer data, GClosure*) { delete static_cast<std::function<GtkWebViewImpl*(guint64)>*>(data); },
        GConnectFlags(0));
}

void GtkWebViewImpl::redecide(char const* uri, char const* fetch_site, char const* fetch_user)
{
    if (!m_spec.decide_navigation || !uri)
        return;
    NavigationInitiator initiator;
    initiator.user_gesture = g_strcmp0(fetch_user, "?1") == 0
        || m_gestures.user_gesture_for(uri, GestureRecord::Match::IgnoringFragment);
    initiator.other_frame = started_by_other_frame(m_allowed_uri, uri, fetch_site ? fetch_site : "");
    m_spec.decide_navigation(uri, initiator);
}

gboolean GtkWebViewImpl::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
    WebKitPolicyDecisionType type, gpointer data) noexcept
{
    auto* self = static_cast<GtkWebViewImpl*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        self->record_navigation(action);
        if (!is_main_frame_navigation(view, action))
            return FALSE;
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (!self->m_spec.decide_navigation || !uri || self->m_spec.decide_navigation(uri, self->initiator_of(action, request)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // New windows are swallowed: nothing opens, ever.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        // The engine's own main-frame flag, known once a response
        // arrives: a main-frame document the navigation road refuses is
        // never shown, whatever let its request through.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || !self->m_spec.decide_navigation)
            return FALSE;
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (!uri || self->m_spec.decide_navigation(uri, self->recent_initiator(uri)))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

GtkWidget* GtkWebViewImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept
{
    // window.open with a user gesture reaches only this signal.
    return nullptr;
}

// Navigations of every frame, so that a download, or a navigation the
// guard refused out of sight, can be told whether the user asked for it.
void GtkWebViewImpl::record_navigation(WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri)
        return;
    m_gestures.navigation(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
}

NavigationInitiator GtkWebViewImpl::recent_initiator(std::string_view uri) const
{
    NavigationInitiator initiator;
    initiator.user_gesture = m_gestures.user_gesture_for(uri, GestureRecord::Match::IgnoringFragment);
    return initiator;
}

// A redirect carries its own fetch metadata, computed by the engine from
// the document that started the navigation.
NavigationInitiator GtkWebViewImpl::initiator_of(WebKitNavigationAction* action, WebKitURIRequest* request) const
{
    char const* uri = webkit_uri_request_get_uri(request);
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    char const* site = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Site") : nullptr;
    char const* user = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-User") : nullptr;
    NavigationInitiator initiator;
    initiator.user_gesture = webkit_navigation_action_is_user_gesture(action) || g_strcmp0(user, "?1") == 0;
    initiator.other_frame = started_by_other_frame(m_allowed_uri, uri ? uri : "", site ? site : "");
    return initiator;
}

// Whether the navigation road refuses an address the main frame reached
// without a request, a response or a failure the shell could stop it at.
// Only schemes the road never hands off are asked, so asking opens
// nothing.
bool GtkWebViewImpl::refuses_silently(char const* uri) const
{
    return uri && m_spec.decide_navigation && !is_handed_off_scheme(uri) && !m_spec.decide_navigation(uri, {});
}

// The main frame committed a document the road refuses. Only about:blank
// gets this far: the engine makes it in the web process with no request,
// no response and nothing that tells the UI process which frame asked for
// it before it is shown. The window goes back to the page it showed, from
// the engine's page cache where it is kept, with its state intact;
// otherwise that address is loaded again.
void GtkWebViewImpl::undo_refused_commit()
{
    // Another navigation may have taken its place already.
    if (!refuses_silently(webkit_web_view_get_uri(m_view)))
        return;
    // The entry before is the page left when it carries its address (a
    // frame's own navigations add entries of the same address); after a
    // replacement it is an older page.
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(m_view);
    WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(history);
    if (back && !m_allowed_uri.empty() && m_allowed_uri == webkit_back_forward_list_item_get_uri(back)) {
        webkit_web_view_go_to_back_forward_list_item(m_view, back);
        return;
    }
    webkit_web_view_load_uri(m_view, m_allowed_uri.empty() ? m_spec.uri.c_str() : m_allowed_uri.c_str());
}

bool GtkWebViewImpl::refused_commit(char const* uri)
{
    if (!refuses_silently(uri))
        return false;
    m_substitute.reset();
    // Left to the loop: the engine is still reporting this commit. The view
    // is held until then; the shell's side of it may be gone by that time.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer held) -> gboolean {
        if (auto* impl = GtkWebViewImpl::from(WEBKIT_WEB_VIEW(held)))
            impl->undo_refused_commit();
        return G_SOURCE_REMOVE;
    }, g_object_ref(m_view), g_object_unref);
    return true;
}

bool GtkWebViewImpl::refused_failure(char const* failing_uri, GError* error)
{
    // A main-frame request the navigation guard refused in the web
    // process: the page stays, and nothing is shown for it.
    if (failing_uri && g_str_equal(failing_uri, refused_navigation_address))
        return true;
    // A main-frame load of a scheme the engine cannot show (ftp:, ws:)
    // gets no fetch metadata and no response, so it is only seen here,
    // when it fails. If the navigation road refuses it, the page stays as
    // it was instead of giving way to the engine's error page.
    if (refuses_silently(failing_uri))
        return true;
    // An e-mail or telephone address is let through at first, since
    // nothing says which frame asked for it; only a main-frame load of it
    // fails here, as one the engine cannot show. The road runs now, for
    // its hand-off, and the page stays. A navigation refused earlier (a
    // redirect) never reaches this: the engine reports it as an
    // interruption.
    if (m_spec.decide_navigation && error && is_mail_or_telephone_address(failing_uri)
        && g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
        m_spec.decide_navigation(failing_uri, recent_initiator(failing_uri));
        return true;
    }
    return false;
}

// A main-frame request that left undecided (under a plain http top-level
// document nothing tells it from a sub-resource) and got no response at
// all: the road decides it now, hands it off if it refuses it, and the page
// stays.
bool GtkWebViewImpl::hand_off_unanswered(char const* failing_uri)
{
    return failing_uri && is_handed_off_scheme(failing_uri) && m_spec.decide_navigation
        && !m_spec.decide_navigation(failing_uri, recent_initiator(failing_uri));
}

}
