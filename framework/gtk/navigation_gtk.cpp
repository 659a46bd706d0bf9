/*
 * Sorts navigations by frame from what the request itself carries, and answers Undecided whenever
 * that evidence is absent.
 */
#include "framework/gtk/navigation_gtk.hpp"

#include <cstring>
#include <string_view>

namespace orvane::gtk {

namespace {

bool scheme_is(char const* uri, std::string_view scheme)
{
    // A shorter uri already differs at its terminator, so the index is read only after a full
    // match: tel:1 has its colon at index 3, telex:1 has an e.
    return g_ascii_strncasecmp(uri, scheme.data(), scheme.size()) == 0 && uri[scheme.size()] == ':';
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

}
