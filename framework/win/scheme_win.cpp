#include "framework/win/scheme_win.hpp"

#include "base/wide_win.hpp"
#include "framework/ui_thread.hpp"
#include "framework/win/com_win.hpp"
#include "framework/win/scheme_address_win.hpp"
#include "framework/win/web_message_win.hpp"
#include "framework/win/web_view_win.hpp"

#include <memory>
#include <mutex>
#include <shlwapi.h>
#include <string>
#include <utility>

namespace orvane::win {

namespace {

using Microsoft::WRL::ComPtr;

using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
    &IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;

Headers read_headers(ICoreWebView2WebResourceRequest* request)
{
    Headers headers;
    ComPtr<ICoreWebView2HttpRequestHeaders> collection;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
    if (FAILED(request->get_Headers(&collection)) || !collection || FAILED(collection->GetIterator(&iterator)) || !iterator)
        return headers;
    BOOL has = FALSE;
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
        wchar_t* name = nullptr;
        wchar_t* value = nullptr;
        if (SUCCEEDED(iterator->GetCurrentHeader(&name, &value)))
            headers.emplace_back(take_co_string(name), take_co_string(value));
        BOOL more = FALSE;
        if (FAILED(iterator->MoveNext(&more)) || !more)
            break;
    }
    return headers;
}

char const* reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return status >= 500 ? "Internal Server Error" : "OK";
    }
}

// Line breaks inside a header would let a value add headers of its own.
bool is_clean_header_text(std::string const& text)
{
    return text.find_first_of("\r\n") == std::string::npos;
}

// Fills the engine's own response of a request with an empty 500, for a
// request the shell cannot answer with a response of its own: a request left
// without any response would go on to whatever listens on the loopback
// address.
void answer_with_empty_error(ICoreWebView2WebResourceRequestedEventArgs* arguments)
{
    ComPtr<ICoreWebView2WebResourceResponse> own;
    if (FAILED(arguments->get_Response(&own)) || !own)
        return;
    own->put_StatusCode(500);
    own->put_ReasonPhrase(L"Internal Server Error");
    arguments->put_Response(own.Get());
}

// One intercepted request of a custom scheme, answered once from any thread;
// the answer (or, for a request its handler dropped, a 500) reaches WebView2
// on the UI thread. COM objects move between threads only inside the posted
// task, never through a reference count.
struct PendingResponse {
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> arguments;
    ComPtr<ICoreWebView2Deferral> deferral;
    std::mutex lock;
    bool answered = false;

    ~PendingResponse()
    {
        if (!answered)
            deliver(SchemeResponse { 500, { { "Content-Type", "text/plain" } }, "the request was not answered" });
    }

    void answer(SchemeResponse response)
    {
        {
            std::lock_guard guard(lock);
            if (answered)
                return;
            answered = true;
        }
        deliver(std::move(response));
    }

private:
    void deliver(SchemeResponse response)
    {
        post_to_ui([environment = std::move(environment), arguments = std::move(arguments),
                       deferral = std::move(deferral), response = std::move(response)] {
            std::wstring headers;
            for (auto const& [name, value] : response.headers) {
                if (is_clean_header_text(name) && is_clean_header_text(value))
                    headers += to_wide(name) + L": " + to_wide(value) + L"\r\n";
            }
            auto const content = adopt(SHCreateMemStream(reinterpret_cast<BYTE const*>(response.body.data()),
                static_cast<UINT>(response.body.size())));
            ComPtr<ICoreWebView2WebResourceResponse> reply;
            if (!environment || !content
                || FAILED(environment->CreateWebResourceResponse(content.Get(), response.status,
                    to_wide(reason_phrase(response.status)).c_str(), headers.c_str(), &reply))
                || !reply || FAILED(arguments->put_Response(reply.Get())))
                answer_with_empty_error(arguments.Get());
            deferral->Complete();
        });
    }
};

// Only requests the shell's filters cover come here: every one is answered,
// by its scheme's handler or with an empty 500.
void handle_resource_request(WebViewState& state, ICoreWebView2WebResourceRequestedEventArgs* arguments)
{
    ComPtr<ICoreWebView2WebResourceRequest> request;
    wchar_t* raw_uri = nullptr;
    if (FAILED(arguments->get_Request(&request)) || !request || FAILED(request->get_Uri(&raw_uri))) {
        answer_with_empty_error(arguments);
        return;
    }
    auto const& schemes = state.description.schemes;
    auto const internal = internal_scheme_address(take_co_string(raw_uri), state.scheme_names);
    auto const handler = internal ? schemes.find(internal->substr(0, internal->find(':'))) : schemes.end();
    if (handler == schemes.end()) {
        answer_with_empty_error(arguments);
        return;
    }

    auto pending = std::make_shared<PendingResponse>();
    pending->environment = state.environment;
    pending->arguments = arguments;
    if (FAILED(arguments->GetDeferral(&pending->deferral)) || !pending->deferral) {
        // Without a deferral the answer must be given now.
        pending->answered = true;
        answer_with_empty_error(arguments);
        return;
    }

    SchemeRequest incoming;
    wchar_t* method = nullptr;
    incoming.method = SUCCEEDED(request->get_Method(&method)) ? take_co_string(method) : "GET";
    incoming.uri = *internal;
    incoming.headers = read_headers(request.Get());
    // The body stays with the engine until the handler asks for it, so that
    // a request refused by its headers costs no read.
    incoming.read_body = request_body_reader(request);
    incoming.page_uri = state.source();
    incoming.webview_label = state.description.label;
    handler->second(std::move(incoming), [pending](SchemeResponse response) { pending->answer(std::move(response)); });
}

}

Result<> install_scheme_handler(WebViewState& state)
{
    if (state.scheme_names.empty())
        return {};
    for (auto const& scheme : state.scheme_names) {
        HRESULT const added = state.webview->AddWebResourceRequestedFilter(to_wide(scheme_request_filter(scheme)).c_str(),
            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        if (FAILED(added))
            return tl::unexpected(hresult_error("ICoreWebView2::AddWebResourceRequestedFilter", added));
    }
    EventRegistrationToken token {};
    auto const requested = adopt(ResourceRequested::make(
        [weak = state.weak_from_this()](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* arguments) {
            if (auto state = weak.lock(); state && arguments)
                handle_resource_request(*state, arguments);
            return S_OK;
        }));
    if (HRESULT const added = state.webview->add_WebResourceRequested(requested.Get(), &token); FAILED(added))
        return tl::unexpected(hresult_error("ICoreWebView2::add_WebResourceRequested", added));
    return {};
}

}
