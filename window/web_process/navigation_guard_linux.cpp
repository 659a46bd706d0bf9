// An engine extension loaded into every web process of the shell. It is
// where a main-frame navigation can be told from a sub-frame one before its
// request leaves (see is_main_frame_request). A main-frame request the
// navigation policy refuses is cancelled here, and the UI process is told so
// that it can hand the address to the desktop. Sub-frame requests are never
// looked at.
#include "url/url.hpp"
#include "window/navigation_policy.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <webkit/webkit-web-process-extension.h>

namespace orvane {

namespace {

// In the web process nothing is opened: the UI process decides the hand-off
// again on its own.
class NoOpener final : public Opener {
public:
    Result<> open_address(std::string_view, std::optional<std::string_view>) override { return {}; }
};

struct Guard {
    NoOpener opener;
    NavigationPolicy policy;

    explicit Guard(std::string home_host)
        : policy(std::move(home_host), opener)
    {
    }
};

// Live as long as the web process.
Guard* guard = nullptr;
WebKitWebProcessExtension* extension = nullptr;

// Where a refused main-frame request is sent instead; the UI process knows
// the address and shows nothing for its failure.
constexpr char refused_address[] = "orvane-refused:";

char const* header(WebKitURIRequest* request, char const* name)
{
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    return headers ? soup_message_headers_get_one(headers, name) : nullptr;
}

bool has_scheme(char const* uri, char const* scheme)
{
    auto const length = std::strlen(scheme);
    return uri && g_ascii_strncasecmp(uri, scheme, length) == 0 && uri[length] == ':';
}

std::string_view without_fragment(std::string_view uri)
{
    return uri.substr(0, uri.find('#'));
}

// Whether a request is the main frame's own. The engine marks a request for
// a potentially trustworthy address with fetch metadata: "Sec-Fetch-Dest:
// document" for a top-level document (an iframe's is "iframe"), and pages
// cannot set that header.
//
// Plain http gets no metadata at all. The mixed-content rules do not settle
// it either: under an https document this engine blocks http frames,
// scripts, styles, fetches and beacons and upgrades images, but audio and
// video sources still go out over plain http, without metadata (seen in the
// end-to-end tests). What does tell is the page's own address: the engine
// sets it to the address the main frame starts to load, before that load's
// request (or a redirect's) is sent, and it is what a main-frame request
// carries. A sub-resource matches only when it asks for exactly that address,
// which is then either the page already shown (allowed) or one the main
// frame was just refused.
bool is_main_frame_request(WebKitWebPage* page, WebKitURIRequest* request, char const* uri)
{
    if (char const* destination = header(request, "Sec-Fetch-Dest"))
        return std::strcmp(destination, "document") == 0;
    if (!has_scheme(uri, "http"))
        return false;
    char const* page_uri = webkit_web_page_get_uri(page);
    return page_uri && without_fragment(page_uri) == without_fragment(uri);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) noexcept
{
    if (!guard)
        return FALSE;
    char const* uri = webkit_uri_request_get_uri(request);
    if (!uri || !is_main_frame_request(page, request, uri))
        return FALSE;
    // An address the shell's parser rejects is refused like any other the
    // policy refuses.
    auto const address = Url::parse(uri);
    if (address && guard->policy.decide(*address))
        return FALSE;
    // Told to the context rather than the view: a page in a process the
    // engine started for this very navigation is not the view's page yet.
    // The fetch metadata goes along: it tells the UI process who started
    // the navigation.
    char const* site = header(request, "Sec-Fetch-Site");
    char const* user = header(request, "Sec-Fetch-User");
    webkit_web_process_extension_send_message_to_context(extension,
        webkit_user_message_new("orvane.navigation-refused",
            g_variant_new("(tsss)", webkit_web_page_get_id(page), uri, site ? site : "", user ? user : "")),
        nullptr, nullptr, nullptr);
    // The request is pointed at an address no engine can show: the load
    // fails before anything leaves and the page stays where it was.
    // (Cancelling the request outright would commit an empty page.)
    webkit_uri_request_set_uri(request, refused_address);
    return FALSE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) noexcept
{
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}

}

// The entry point the engine looks up when it loads the extension.
extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant const* data);

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, GVariant const* data)
{
    auto* variant = const_cast<GVariant*>(data);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING))
        return;
    orvane::guard = new orvane::Guard(g_variant_get_string(variant, nullptr));
    orvane::extension = extension;
    g_signal_connect(extension, "page-created", G_CALLBACK(orvane::on_page_created), nullptr);
}
