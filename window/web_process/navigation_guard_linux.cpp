// An engine extension loaded into every web process of the shell. It is
// where a main-frame navigation can be told from a sub-frame one before its
// request leaves: the engine marks a top-level document request with
// "Sec-Fetch-Dest: document" (an iframe's with "iframe"), and pages cannot
// set that header. A main-frame request the navigation policy refuses is
// cancelled here, and the UI process is told so that it can hand the
// address to the desktop. Sub-frame requests are never looked at.
#include "url/url.hpp"
#include "window/navigation_policy.hpp"

#include <cstring>
#include <memory>
#include <string>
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

bool is_main_frame_document(WebKitURIRequest* request)
{
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    char const* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    return destination && std::strcmp(destination, "document") == 0;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) noexcept
{
    if (!guard || !is_main_frame_document(request))
        return FALSE;
    char const* uri = webkit_uri_request_get_uri(request);
    if (!uri)
        return FALSE;
    auto const address = Url::parse(uri);
    if (!address || guard->policy.decide(*address))
        return FALSE;
    // Told to the context rather than the view: a page in a process the
    // engine started for this very navigation is not the view's page yet.
    webkit_web_process_extension_send_message_to_context(extension,
        webkit_user_message_new("orvane.navigation-refused", g_variant_new("(ts)", webkit_web_page_get_id(page), uri)),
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
