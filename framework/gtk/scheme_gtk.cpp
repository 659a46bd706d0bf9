#include "framework/gtk/scheme_gtk.hpp"

#include "base/call_timing.hpp"
#include "framework/gtk/app_loop_gtk.hpp"
#include "framework/gtk/glib_ptr.hpp"
#include "framework/gtk/web_view_gtk.hpp"
#include "framework/task_pool.hpp"
#include "framework/ui_thread.hpp"

#include <array>
#include <cstdlib>
#include <libsoup/soup.h>
#include <memory>
#include <mutex>

namespace orvane::gtk {

namespace {

// Reads a request body on a worker thread, never more than `limit` bytes.
Result<std::string> read_at_most(GInputStream* stream, std::size_t limit)
{
    std::string bytes;
    if (!stream)
        return bytes;
    // Page calls are small: a buffer on the stack, not a fresh zeroed one.
    std::array<char, 16 * 1024> chunk;
    while (true) {
        gsize got = 0;
        GError* raw_error = nullptr;
        if (!g_input_stream_read_all(stream, chunk.data(), chunk.size(), &got, nullptr, &raw_error)) {
            GErrorPtr error(raw_error);
            return make_error("request body could not be read");
        }
        if (bytes.size() + got > limit)
            return make_error("request body too large");
        bytes.append(chunk.data(), got);
        if (got < chunk.size())
            return bytes;
    }
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse const& response)
{
    assert_ui_thread();
    auto bytes = g_bytes_new(response.body.data(), response.body.size());
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto scheme_response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(scheme_response.get(), static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(scheme_response.get(), value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(scheme_response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, scheme_response.get());
}

// Owns one pending scheme request until it is answered. A request its
// handler dropped without an answer (a call the bridge must not answer at
// all) fails as a network error instead of hanging in the engine: the page
// sees no response, only a failed request.
struct PendingRequest {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::mutex lock;
    bool answered = false;
    // The call's callback id, in the benchmarks' timing build only.
    std::uint32_t timing_id = 0;

    ~PendingRequest()
    {
        if (answered)
            return;
        post_to_ui([request = std::shared_ptr<WebKitURISchemeRequest>(request.release(), GObjectUnref())] {
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered"));
            webkit_uri_scheme_request_finish_error(request.get(), error.get());
        });
    }

    void answer(SchemeResponse response)
    {
        {
            std::lock_guard guard(lock);
            if (answered)
                return;
            answered = true;
        }
        post_to_ui([request = std::shared_ptr<WebKitURISchemeRequest>(request.release(), GObjectUnref()),
                       response = std::move(response), id = timing_id] {
            finish_scheme_request(request.get(), response);
            call_timing::mark(id, call_timing::Stage::Finished);
        });
    }
};

}

void register_schemes(WebKitWebContext* context, std::set<std::string>& registered, WebViewSpec const& settings)
{
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (auto const& [scheme, handler] : settings.schemes) {
        if (!registered.insert(scheme).second)
            continue;
        webkit_web_context_register_uri_scheme(
            context, scheme.c_str(),
            [](WebKitURISchemeRequest* request, gpointer) {
                auto* impl = GtkWebViewImpl::from(webkit_uri_scheme_request_get_web_view(request));
                if (!impl) {
                    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no web view"));
                    webkit_uri_scheme_request_finish_error(request, error.get());
                    return;
                }
                impl->handle_scheme_request(request);
            },
            nullptr, nullptr);
        // Secure and CORS-enabled, so https pages may fetch from it; not
        // "local", which would break fetch from https pages.
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
}

void GtkWebViewImpl::handle_scheme_request(WebKitURISchemeRequest* request) noexcept
{
    [[maybe_unused]] auto const arrived = call_timing::now();
    char const* scheme = webkit_uri_scheme_request_get_scheme(request);
    auto const handler = m_spec.schemes.find(scheme ? scheme : "");
    auto pending = std::make_shared<PendingRequest>();
    pending->request = retain(request);
    if (handler == m_spec.schemes.end()) {
        pending->answer(SchemeResponse { 404, { { "Content-Type", "text/plain" } }, "unknown scheme" });
        return;
    }

    SchemeRequest incoming;
    char const* method = webkit_uri_scheme_request_get_http_method(request);
    incoming.method = method ? method : "GET";
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    incoming.uri = uri ? uri : "";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](char const* name, char const* value, gpointer data) {
                static_cast<Headers*>(data)->emplace_back(name, value);
            },
            &incoming.headers);
    }
#if defined(ORVANE_CALL_TIMING) && ORVANE_CALL_TIMING
    for (auto const& [name, value] : incoming.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Corvid-Callback") == 0)
            pending->timing_id = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    }
    call_timing::mark(pending->timing_id, call_timing::Stage::Arrived, arrived);
#endif
    // The body stays with the engine until the handler asks for it.
    std::shared_ptr<WebKitURISchemeRequest> held(retain(request).release(), UnrefOnUi());
    incoming.read_body = [held, id = pending->timing_id](std::size_t limit,
                             std::function<void(Result<std::string>)> done) {
        assert_ui_thread();
        std::shared_ptr<GInputStream> body(webkit_uri_scheme_request_get_http_body(held.get()), UnrefOnUi());
        TaskPool::shared().post([body = std::move(body), limit, done = std::move(done), id]() mutable {
            call_timing::mark(id, call_timing::Stage::ReadStarted);
            auto bytes = read_at_most(body.get(), limit);
            body.reset();
            done(std::move(bytes));
        });
    };
    incoming.page_uri = current_uri();
    incoming.webview_label = m_spec.label;
    handler->second(std::move(incoming), [pending](SchemeResponse response) { pending->answer(std::move(response)); });
}

}
