// Event arguments the engine hands the shell, and the web resource pieces:
// requests, headers, responses and deferrals.

#include "engine.hpp"

#include <shlwapi.h>

#include <cwctype>
#include <map>
#include <set>

namespace stand_in {
namespace {

// Header names compare without regard to case, so "Content-Type" matches "content-type". The
// length check comes first because the loop indexes both views by the size of `a` alone.
bool same_name(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

// A text that is not set comes back as a null pointer with S_OK, while an empty string goes
// through co_string, so the caller can tell the two apart. Getters passing a plain wstring convert
// it to an engaged optional and so take the co_string path even when it is empty.
HRESULT give_text(std::optional<std::wstring> const& text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = text ? co_string(*text) : nullptr;
    return S_OK;
}

// T is deduced from both arguments, and the two must agree. That is why callers cast stored ints
// to the enum type of the out pointer, and write give<BOOL> where the value is a bool expression.
template<typename T>
HRESULT give(T value, T* out)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Writes one [name, value] pair per header, keeping order and repeated names, which a JSON object
// keyed by name would lose. Starting from Json::array() makes an empty list come out as an empty
// array and not as null.
Json headers_json(HeaderList const& headers)
{
    Json out = Json::array();
    for (auto const& [name, value] : headers)
        out.push_back({utf8(name), utf8(value)});
    return out;
}

// The reverse of headers_json, but lenient: a value that is no array gives an empty list, and
// elements that are not pairs are dropped. [["A","1"],["B"]] yields the single header A with value
// 1. A name or value that does not convert becomes an empty string.
HeaderList headers_from_json(Json const& value)
{
    HeaderList out;
    if (!value.is_array())
        return out;
    for (auto const& pair : value) {
        if (pair.is_array() && pair.size() == 2)
            out.emplace_back(wide_from_json(pair[0]).value_or(L""), wide_from_json(pair[1]).value_or(L""));
    }
    return out;
}

// --- header iterator ---------------------------------------------------------

struct IteratorTag {
    static constexpr char const* name = "ICoreWebView2HttpHeadersCollectionIterator";
};

// Walks a copy of the headers taken when it was made, so a header appended to the response
// afterwards does not show up in an iterator already handed out. m_at stays between 0 and the size
// of the list, and the size itself means past the end.
class HeaderIterator final : public ComObject {
public:
    explicit HeaderIterator(HeaderList headers);
    HeaderList m_headers;
    std::size_t m_at = 0;
};

HeaderIterator& iterator_of(void const* self) { return ComObject::from<HeaderIterator>(self); }

// The lambdas capture nothing, which lets them convert to the plain function pointers of the
// C-style vtable. Per-object state is therefore reached through `self`, which iterator_of turns
// back into the C++ object. The other setup functions work the same way.
void setup_iterator(ICoreWebView2HttpHeadersCollectionIteratorVtbl& t)
{
    t.GetCurrentHeader = [](auto* self, LPWSTR* name, LPWSTR* value) -> HRESULT {
        auto& it = iterator_of(self);
        if (!name || !value)
            return E_POINTER;
        // An empty list is past the end from the start, so this also covers a call before any
        // MoveNext. Neither out pointer is written in that case.
        if (it.m_at >= it.m_headers.size())
            return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
        *name = co_string(it.m_headers[it.m_at].first);
        *value = co_string(it.m_headers[it.m_at].second);
        return S_OK;
    };
    t.get_HasCurrentHeader = [](auto* self, BOOL* has) -> HRESULT {
        auto& it = iterator_of(self);
        return give<BOOL>(it.m_at < it.m_headers.size(), has);
    };
    t.MoveNext = [](auto* self, BOOL* has) -> HRESULT {
        auto& it = iterator_of(self);
        // Stops at the size, so repeated calls after the end are harmless to the index. With two
        // headers the calls give m_at 1 and TRUE, then 2 and FALSE, then 2 and FALSE again.
        if (it.m_at < it.m_headers.size())
            ++it.m_at;
        return give<BOOL>(it.m_at < it.m_headers.size(), has);
    };
}

HeaderIterator::HeaderIterator(HeaderList headers)
    : ComObject(family_of<IteratorTag, ICoreWebView2HttpHeadersCollectionIteratorVtbl>(
          {IID_ICoreWebView2HttpHeadersCollectionIterator}, setup_iterator))
    , m_headers(std::move(headers))
{
}

// Collects the headers with this name in their original order, repeats included. A null name
// matches nothing, so Contains reports FALSE and GetHeader reports ERROR_NOT_FOUND for it.
HeaderList matching(HeaderList const& headers, LPCWSTR name)
{
    HeaderList out;
    for (auto const& header : headers) {
        if (name && same_name(header.first, name))
            out.push_back(header);
    }
    return out;
}

// The new iterator starts with one reference, and `as` hands out the pointer without adding
// another. That first reference thus becomes the caller's, and nothing here may release it.
template<typename Out>
HRESULT give_iterator(HeaderList headers, Out** out)
{
    if (!out)
        return E_POINTER;
    *out = reinterpret_cast<Out*>((new HeaderIterator(std::move(headers)))->as<void>());
    return S_OK;
}

// When a name occurs more than once the first value wins; GetHeaders is the way to see the others.
// On a missing header the out pointer is left untouched.
HRESULT give_header(HeaderList const& headers, LPCWSTR name, LPWSTR* value)
{
    if (!value)
        return E_POINTER;
    auto const found = matching(headers, name);
    if (found.empty())
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *value = co_string(found.front().second);
    return S_OK;
}

// --- request headers ---------------------------------------------------------

struct RequestHeadersTag {
    static constexpr char const* name = "ICoreWebView2HttpRequestHeaders";
};

// Holds its own copy of the headers. Requests and navigation arguments build a new one for each
// get_Headers or get_RequestHeaders call, so two calls give the shell two separate objects with
// the same content.
class RequestHeaders final : public ComObject {
public:
    explicit RequestHeaders(HeaderList headers);
    HeaderList m_headers;
};

RequestHeaders& request_headers_of(void const* self) { return ComObject::from<RequestHeaders>(self); }

void setup_request_headers(ICoreWebView2HttpRequestHeadersVtbl& t)
{
    t.GetHeader = [](auto* self, LPCWSTR name, LPWSTR* value) -> HRESULT {
        return give_header(request_headers_of(self).m_headers, name, value);
    };
    t.GetHeaders = [](auto* self, LPCWSTR name, auto** iterator) -> HRESULT {
        return give_iterator(matching(request_headers_of(self).m_headers, name), iterator);
    };
    t.Contains = [](auto* self, LPCWSTR name, BOOL* contains) -> HRESULT {
        return give<BOOL>(!matching(request_headers_of(self).m_headers, name).empty(), contains);
    };
    t.GetIterator = [](auto* self, auto** iterator) -> HRESULT {
        return give_iterator(request_headers_of(self).m_headers, iterator);
    };
}

RequestHeaders::RequestHeaders(HeaderList headers)
    : ComObject(family_of<RequestHeadersTag, ICoreWebView2HttpRequestHeadersVtbl>({IID_ICoreWebView2HttpRequestHeaders},
                                                                                  setup_request_headers))
    , m_headers(std::move(headers))
{
}

// --- response headers and response --------------------------------------------

struct ResponseHeadersTag {
    static constexpr char const* name = "ICoreWebView2HttpResponseHeaders";
};

// Unlike the request headers, one object is shared between a response and whoever asked for its
// headers. A header the shell appends through its pointer is therefore part of what
// describe_response later reports.
class ResponseHeaders final : public ComObject {
public:
    explicit ResponseHeaders(HeaderList headers);
    HeaderList m_headers;
};

ResponseHeaders& response_headers_of(void const* self) { return ComObject::from<ResponseHeaders>(self); }

void setup_response_headers(ICoreWebView2HttpResponseHeadersVtbl& t)
{
    // Adds an entry even when the name is already there, as headers that may repeat need. After
    // appending X with 1 and then X with 2, GetHeader gives 1 and GetHeaders walks both.
    t.AppendHeader = [](auto* self, LPCWSTR name, LPCWSTR value) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("ResponseHeaders.AppendHeader");
        if (!name || !value)
            return E_INVALIDARG;
        response_headers_of(self).m_headers.emplace_back(name, value);
        return S_OK;
    };
    t.Contains = [](auto* self, LPCWSTR name, BOOL* contains) -> HRESULT {
        return give<BOOL>(!matching(response_headers_of(self).m_headers, name).empty(), contains);
    };
    t.GetHeader = [](auto* self, LPCWSTR name, LPWSTR* value) -> HRESULT {
        return give_header(response_headers_of(self).m_headers, name, value);
    };
    t.GetHeaders = [](auto* self, LPCWSTR name, auto** iterator) -> HRESULT {
        return give_iterator(matching(response_headers_of(self).m_headers, name), iterator);
    };
    t.GetIterator = [](auto* self, auto** iterator) -> HRESULT {
        return give_iterator(response_headers_of(self).m_headers, iterator);
    };
}

ResponseHeaders::ResponseHeaders(HeaderList headers)
    : ComObject(family_of<ResponseHeadersTag, ICoreWebView2HttpResponseHeadersVtbl>(
          {IID_ICoreWebView2HttpResponseHeaders}, setup_response_headers))
    , m_headers(std::move(headers))
{
}

struct ResponseTag {
    static constexpr char const* name = "ICoreWebView2WebResourceResponse";
};

// Owns one reference to its headers object, the one `new` gave it, and drops it in the destructor.
// Headers the shell still holds outlive the response. The status, reason and content can be
// replaced until the answer is read by describe_response.
class Response final : public ComObject {
public:
    Response(IStream* content, int status, std::wstring reason, HeaderList headers);
    ~Response() override { m_headers->release(); }
    Ref m_content;
    int m_status;
    std::wstring m_reason;
    ResponseHeaders* m_headers;
};

Response& response_of(void const* self) { return ComObject::from<Response>(self); }

void setup_response(ICoreWebView2WebResourceResponseVtbl& t)
{
    // `get` lends the pointer without counting it, so the reference for the caller has to be added
    // here. A response without content gives null and S_OK. The `template` keyword is needed
    // because `self` is an auto parameter, which makes the whole expression dependent.
    t.get_Content = [](auto* self, IStream** content) -> HRESULT {
        if (!content)
            return E_POINTER;
        *content = response_of(self).m_content.template get<IStream>();
        if (*content)
            (*content)->lpVtbl->AddRef(*content);
        return S_OK;
    };
    t.put_Content = [](auto* self, IStream* content) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("Response.put_Content");
        // Ref adds a reference of its own, so the shell keeps, and must still release, the one it
        // came with.
        response_of(self).m_content = Ref(content);
        return S_OK;
    };
    // `share` supplies the caller's reference, where the plain `get` used for the content needs an
    // explicit AddRef. The response keeps its own until it is destroyed.
    t.get_Headers = [](auto* self, ICoreWebView2HttpResponseHeaders** headers) -> HRESULT {
        if (!headers)
            return E_POINTER;
        *headers = response_of(self).m_headers->template share<ICoreWebView2HttpResponseHeaders>();
        return S_OK;
    };
    t.get_StatusCode = [](auto* self, int* status) -> HRESULT { return give(response_of(self).m_status, status); };
    t.put_StatusCode = [](auto* self, int status) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("Response.put_StatusCode");
        response_of(self).m_status = status;
        return S_OK;
    };
    t.get_ReasonPhrase = [](auto* self, LPWSTR* reason) -> HRESULT {
        return give_text(response_of(self).m_reason, reason);
    };
    t.put_ReasonPhrase = [](auto* self, LPCWSTR reason) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("Response.put_ReasonPhrase");
        // A std::wstring must not be built from a null pointer, so null is stored as the empty
        // string. get_ReasonPhrase then gives back an empty text and not null.
        response_of(self).m_reason = reason ? reason : L"";
        return S_OK;
    };
}

Response::Response(IStream* content, int status, std::wstring reason, HeaderList headers)
    : ComObject(family_of<ResponseTag, ICoreWebView2WebResourceResponseVtbl>({IID_ICoreWebView2WebResourceResponse},
                                                                             setup_response))
    , m_content(content)
    , m_status(status)
    , m_reason(std::move(reason))
    , m_headers(new ResponseHeaders(std::move(headers)))
{
}

// Reads from the stream's current position to its end and does not rewind, neither before nor
// after. A second read of the same stream finds just what was added or sought back to since. No
// stream gives an empty string.
std::string read_stream(IStream* stream)
{
    std::string out;
    if (!stream)
        return out;
    char buffer[65536];
    for (;;) {
        // Reset on every round, so a Read that fails without writing the count appends nothing
        // instead of repeating the previous amount.
        ULONG got = 0;
        HRESULT const hr = stream->lpVtbl->Read(stream, buffer, sizeof buffer, &got);
        out.append(buffer, got);
        // Bytes are appended before this check, so data delivered along with a failure is kept.
        // End of stream is a success code, which makes the zero count the normal way out. A stream
        // of 100000 bytes that fills the buffer gives 65536, then 34464, then 0.
        if (FAILED(hr) || got == 0)
            break;
    }
    return out;
}

// --- deferral ----------------------------------------------------------------

struct DeferralTag {
    static constexpr char const* name = "ICoreWebView2Deferral";
};

// Runs its callback at most once, when the shell calls Complete. What completing means is up to
// whoever creates it: a resource request reports its answer, while a new window merely records the
// call.
class Deferral final : public ComObject {
public:
    explicit Deferral(std::function<void()> on_complete);
    std::function<void()> m_on_complete;
    bool m_completed = false;
};

void setup_deferral(ICoreWebView2DeferralVtbl& t)
{
    // The checks run in a fixed order: wrong thread, completed before, web view gone, and then the
    // callback. A call from the wrong thread returns before m_completed is touched, so the shell
    // can still complete the deferral properly afterwards.
    t.Complete = [](auto* self) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("Deferral.Complete");
        auto& deferral = ComObject::from<Deferral>(self);
        if (deferral.m_completed) {
            record_call("Deferral.Complete", {{"again", true}});
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        // Set before the close check and before the callback. A second Complete after the web view
        // closed is thus recorded as "again" and not as a second "after_close", and a Complete
        // made from within the callback is turned away.
        deferral.m_completed = true;
        // The request died with its web view; the answer goes nowhere.
        if (webview_gone()) {
            record_call("Deferral.Complete", {{"after_close", true}});
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        // The callback of a resource request holds its arguments, which in turn hold this
        // deferral. Moving it into a local lets that captured reference go when this call returns,
        // which breaks the cycle between the two objects.
        auto done = std::move(deferral.m_on_complete);
        if (done)
            done();
        return S_OK;
    };
}

Deferral::Deferral(std::function<void()> on_complete)
    : ComObject(family_of<DeferralTag, ICoreWebView2DeferralVtbl>({IID_ICoreWebView2Deferral}, setup_deferral))
    , m_on_complete(std::move(on_complete))
{
}

// --- web resource requests ------------------------------------------------------

struct RequestTag {
    static constexpr char const* name = "ICoreWebView2WebResourceRequest";
};

// The request as the shell sees it, owned by ResourceArgs. Text, method and headers are served
// from m_request, while a body is turned into a stream once, in the constructor.
class Request final : public ComObject {
public:
    explicit Request(ResourceRequest request);
    ResourceRequest m_request;
    Ref m_body; // one stream, so every reader sees the same position, as with the engine
};

Request& request_of(void const* self) { return ComObject::from<Request>(self); }

void setup_request(ICoreWebView2WebResourceRequestVtbl& t)
{
    t.get_Uri = [](auto* self, LPWSTR* uri) -> HRESULT { return give_text(request_of(self).m_request.uri, uri); };
    t.get_Method = [](auto* self, LPWSTR* method) -> HRESULT {
        return give_text(request_of(self).m_request.method, method);
    };
    // Each access is recorded, including one that finds no body and returns null, so a test can
    // tell whether the shell looked at the content at all. The pointer is the shared stream with a
    // reference added for the caller.
    t.get_Content = [](auto* self, IStream** content) -> HRESULT {
        if (!content)
            return E_POINTER;
        record_call("Request.get_Content");
        *content = request_of(self).m_body.template get<IStream>();
        if (*content)
            (*content)->lpVtbl->AddRef(*content);
        return S_OK;
    };
    // Makes a fresh headers object per call and passes its first reference to the caller, so
    // nothing is kept here to release.
    t.get_Headers = [](auto* self, ICoreWebView2HttpRequestHeaders** headers) -> HRESULT {
        if (!headers)
            return E_POINTER;
        *headers = (new RequestHeaders(request_of(self).m_request.headers))->as<ICoreWebView2HttpRequestHeaders>();
        return S_OK;
    };
}

Request::Request(ResourceRequest request)
    : ComObject(family_of<RequestTag, ICoreWebView2WebResourceRequestVtbl>({IID_ICoreWebView2WebResourceRequest},
                                                                           setup_request))
    , m_request(std::move(request))
{
    // With no body set m_body stays empty, and get_Content then gives the shell a null stream.
    if (m_request.body) {
        auto const& body = *m_request.body;
        // SHCreateMemStream copies the bytes, so the stream does not depend on the string in
        // m_request. It returns one reference and Ref adds a second; the Release below drops the
        // first and leaves m_body as the sole owner.
        IStream* stream = SHCreateMemStream(reinterpret_cast<BYTE const*>(body.data()), static_cast<UINT>(body.size()));
        m_body = Ref(stream);
        if (stream)
            stream->lpVtbl->Release(stream);
    }
}

struct ResourceArgsTag {
    static constexpr char const* name = "ICoreWebView2WebResourceRequestedEventArgs2";
};

// Carries one request from the event to its answer. Without a deferral the answer is taken when
// the handlers have returned; with one it is taken when the deferral completes. The id links the
// object to the pending and dropped lists and to the records a test reads.
class ResourceArgs final : public ComObject {
public:
    ResourceArgs(std::int64_t id, ResourceRequest request);
    ~ResourceArgs() override { m_request->release(); }
    std::int64_t m_id;
    Request* m_request;
    Ref m_response;
    Ref m_deferral; // the deferral handed out, if any
    // Set when a deferral is really handed out. A GetDeferral that fails leaves it false, and the
    // request is then answered as soon as the handlers return.
    bool m_deferred = false;
    // Set just before the answer is read. From then on a put_Response still stores its response
    // but is recorded as late, because the report has already been made from the earlier state.
    bool m_answered = false;
};

ResourceArgs& resource_args_of(void const* self) { return ComObject::from<ResourceArgs>(self); }

// Requests whose handlers returned with the deferral still open, by request id. The reference
// keeps the arguments alive after the firing function lets go of its own. An entry leaves when the
// deferral completes or when drop_pending_requests empties the map. There is no lock, so it
// belongs to the engine's thread.
std::map<std::int64_t, Ref>& pending_requests()
{
    static std::map<std::int64_t, Ref> pending;
    return pending;
}
// Ids outlive their entry in pending_requests, so that a deferral completed after the drop can
// still be reported as dropped. Nothing here takes ids out again, and none can be matched wrongly
// because request ids are not reused.
std::set<std::int64_t>& dropped_requests()
{
    static std::set<std::int64_t> dropped;
    return dropped;
}

// Builds the report on a request. A null "response" means the shell set none, leaving the request
// to go on as usual. Otherwise the response is described, which reads its content stream and moves
// the position.
Json answer(ResourceArgs& args)
{
    Json out = {{"request", args.m_id}};
    if (!args.m_response) {
        out["response"] = nullptr;
        return out;
    }
    out["response"] = describe_response(args.m_response.get<void>());
    return out;
}

void setup_resource_args(ICoreWebView2WebResourceRequestedEventArgs2Vtbl& t)
{
    t.get_Request = [](auto* self, ICoreWebView2WebResourceRequest** request) -> HRESULT {
        if (!request)
            return E_POINTER;
        *request = resource_args_of(self).m_request->template share<ICoreWebView2WebResourceRequest>();
        return S_OK;
    };
    t.get_Response = [](auto* self, ICoreWebView2WebResourceResponse** response) -> HRESULT {
        if (!response)
            return E_POINTER;
        auto& args = resource_args_of(self);
        // Merely asking for the response creates one, so a handler that calls get_Response and
        // sets nothing still answers with 200 OK and no content, where one that never asks reports
        // null.
        if (!args.m_response) {
            // The engine hands out an empty response the shell may fill.
            args.m_response = Ref(make_response(nullptr, 200, L"OK", {}));
            // make_response returns an object with its first reference and Ref has added another.
            // Dropping the first leaves the arguments as the one owner, before the AddRef below
            // counts the caller's.
            auto* made = args.m_response.template get<IUnknown>();
            made->lpVtbl->Release(made);
        }
        *response = args.m_response.template get<ICoreWebView2WebResourceResponse>();
        (*response)->lpVtbl->AddRef(*response);
        return S_OK;
    };
    t.put_Response = [](auto* self, ICoreWebView2WebResourceResponse* response) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("WebResourceRequestedEventArgs.put_Response");
        auto& args = resource_args_of(self);
        // Recorded before the response is stored, with "late" telling whether the answer had been
        // taken by then. A test can thus see a response that came too late to count.
        record_call("WebResourceRequestedEventArgs.put_Response", {{"request", args.m_id}, {"late", args.m_answered}});
        args.m_response = Ref(response);
        return S_OK;
    };
    // Gives out one deferral per request. The first call creates it and marks the request as
    // deferred; further calls return the same object with another reference, so a second Complete
    // is noticed no matter which pointer it is made through.
    t.GetDeferral = [](auto* self, ICoreWebView2Deferral** deferral) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("WebResourceRequestedEventArgs.GetDeferral");
        if (!deferral)
            return E_POINTER;
        auto& args = resource_args_of(self);
        record_call("WebResourceRequestedEventArgs.GetDeferral", {{"request", args.m_id}});
        // The test's start object can make this fail. The call is recorded first, but m_deferred
        // stays false, so the request is answered when the handlers return and never becomes
        // pending.
        if (engine().config.value("get_deferral", "ok") == "fail")
            return E_FAIL;
        if (args.m_deferral) {
            *deferral = args.m_deferral.template get<ICoreWebView2Deferral>();
            (*deferral)->lpVtbl->AddRef(*deferral);
            return S_OK;
        }
        args.m_deferred = true;
        // The deferral keeps the arguments alive, as the engine's does.
        Ref const keep(self);
        // Runs from Deferral::Complete and reports the answer as a "web_resource_response" record.
        // The captured reference keeps the arguments valid even when erasing the pending entry
        // drops another one. If the shell completes while still inside its handler, the request is
        // not pending yet and the erase finds nothing; m_answered then keeps it from being added
        // later.
        auto* made = new Deferral([keep] {
            auto& args = resource_args_of(keep.get<void>());
            args.m_answered = true;
            Json out = answer(args);
            out["ev"] = "web_resource_response";
            out["deferred"] = true;
            // True when drop_pending_requests ran between the event and this completion. The
            // answer is still described in full, so a test sees what the shell would have sent.
            out["dropped"] = dropped_requests().count(args.m_id) > 0;
            pending_requests().erase(args.m_id);
            record(out);
        });
        // The arguments take their own reference through Ref, and the one from `new` goes to the
        // caller in the next line. The shell may therefore release its deferral and ask for it
        // again.
        args.m_deferral = Ref(made->as<void>());
        *deferral = made->as<ICoreWebView2Deferral>();
        return S_OK;
    };
    t.get_ResourceContext = [](auto* self, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) -> HRESULT {
        return give(static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(resource_args_of(self).m_request->m_request.context),
                    context);
    };
    t.get_RequestedSourceKind = [](auto* self, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) -> HRESULT {
        return give(static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(
                        resource_args_of(self).m_request->m_request.source_kind),
                    kind);
    };
}

// Both interface ids are served by one vtable. That works because the later version of a COM
// interface starts with the slots of the earlier one; the other argument classes list their
// versions for the same reason.
ResourceArgs::ResourceArgs(std::int64_t id, ResourceRequest request)
    : ComObject(family_of<ResourceArgsTag, ICoreWebView2WebResourceRequestedEventArgs2Vtbl>(
          {IID_ICoreWebView2WebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs2},
          setup_resource_args))
    , m_id(id)
    , m_request(new Request(std::move(request)))
{
}

// --- navigation starting --------------------------------------------------------

struct NavigationArgsTag {
    static constexpr char const* name = "ICoreWebView2NavigationStartingEventArgs3";
};

// Filled in by fire_navigation_starting before the handlers run. The shell can change just one
// thing, m_cancel, which is read back after the last handler. As the object is shared by all
// handlers of the event, a later one sees and can undo what an earlier one set.
class NavigationArgs final : public ComObject {
public:
    NavigationArgs();
    std::optional<std::wstring> m_uri;
    BOOL m_user_initiated = FALSE;
    BOOL m_redirected = FALSE;
    BOOL m_cancel = FALSE;
    UINT64 m_navigation_id = 0;
    int m_kind = 0;
    HeaderList m_headers;
};

NavigationArgs& navigation_of(void const* self) { return ComObject::from<NavigationArgs>(self); }

void setup_navigation_args(ICoreWebView2NavigationStartingEventArgs3Vtbl& t)
{
    t.get_Uri = [](auto* self, LPWSTR* uri) -> HRESULT { return give_text(navigation_of(self).m_uri, uri); };
    t.get_IsUserInitiated = [](auto* self, BOOL* value) -> HRESULT {
        return give(navigation_of(self).m_user_initiated, value);
    };
    t.get_IsRedirected = [](auto* self, BOOL* value) -> HRESULT { return give(navigation_of(self).m_redirected, value); };
    t.get_RequestHeaders = [](auto* self, ICoreWebView2HttpRequestHeaders** headers) -> HRESULT {
        if (!headers)
            return E_POINTER;
        *headers = (new RequestHeaders(navigation_of(self).m_headers))->as<ICoreWebView2HttpRequestHeaders>();
        return S_OK;
    };
    t.get_Cancel = [](auto* self, BOOL* value) -> HRESULT { return give(navigation_of(self).m_cancel, value); };
    t.put_Cancel = [](auto* self, BOOL value) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("NavigationStartingEventArgs.put_Cancel");
        navigation_of(self).m_cancel = value;
        return S_OK;
    };
    t.get_NavigationId = [](auto* self, UINT64* value) -> HRESULT {
        return give(navigation_of(self).m_navigation_id, value);
    };
    t.get_NavigationKind = [](auto* self, COREWEBVIEW2_NAVIGATION_KIND* kind) -> HRESULT {
        return give(static_cast<COREWEBVIEW2_NAVIGATION_KIND>(navigation_of(self).m_kind), kind);
    };
}

NavigationArgs::NavigationArgs()
    : ComObject(family_of<NavigationArgsTag, ICoreWebView2NavigationStartingEventArgs3Vtbl>(
          {IID_ICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs2,
           IID_ICoreWebView2NavigationStartingEventArgs3},
          setup_navigation_args))
{
}

// --- new window ------------------------------------------------------------------

struct NewWindowArgsTag {
    static constexpr char const* name = "ICoreWebView2NewWindowRequestedEventArgs3";
};

// Collects what the shell decides about a popup. The fields from m_handled down are its answers,
// which fire_new_window_requested reads once the handlers have returned.
class NewWindowArgs final : public ComObject {
public:
    NewWindowArgs();
    std::optional<std::wstring> m_uri;
    BOOL m_user_initiated = FALSE;
    BOOL m_handled = FALSE;
    bool m_new_window_set = false;
    bool m_deferred = false;
};

NewWindowArgs& new_window_of(void const* self) { return ComObject::from<NewWindowArgs>(self); }

void setup_new_window_args(ICoreWebView2NewWindowRequestedEventArgs3Vtbl& t)
{
    t.get_Uri = [](auto* self, LPWSTR* uri) -> HRESULT { return give_text(new_window_of(self).m_uri, uri); };
    t.put_NewWindow = [](auto* self, ICoreWebView2* window) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("NewWindowRequestedEventArgs.put_NewWindow");
        // Just the fact that a window was given is kept, not the pointer, so no reference is
        // taken. Passing null after a real window sets the flag back to false.
        new_window_of(self).m_new_window_set = window != nullptr;
        return S_OK;
    };
    t.put_Handled = [](auto* self, BOOL handled) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("NewWindowRequestedEventArgs.put_Handled");
        new_window_of(self).m_handled = handled;
        return S_OK;
    };
    t.get_Handled = [](auto* self, BOOL* handled) -> HRESULT { return give(new_window_of(self).m_handled, handled); };
    t.get_IsUserInitiated = [](auto* self, BOOL* value) -> HRESULT {
        return give(new_window_of(self).m_user_initiated, value);
    };
    // Every call makes a new deferral, unlike the one for resource requests, and its callback does
    // no more than record the completion. The event's result does not wait for it: the handled
    // flag is reported as it stands when the handlers return.
    t.GetDeferral = [](auto* self, ICoreWebView2Deferral** deferral) -> HRESULT {
        if (!deferral)
            return E_POINTER;
        record_call("NewWindowRequestedEventArgs.GetDeferral");
        new_window_of(self).m_deferred = true;
        *deferral = (new Deferral([] { record_call("NewWindowRequestedEventArgs.Deferral.Complete"); }))
                        ->as<ICoreWebView2Deferral>();
        return S_OK;
    };
    t.get_Name = [](auto*, LPWSTR* name) -> HRESULT { return give_text(std::wstring(), name); };
}

NewWindowArgs::NewWindowArgs()
    : ComObject(family_of<NewWindowArgsTag, ICoreWebView2NewWindowRequestedEventArgs3Vtbl>(
          {IID_ICoreWebView2NewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs2,
           IID_ICoreWebView2NewWindowRequestedEventArgs3},
          setup_new_window_args))
{
}

// --- web message -----------------------------------------------------------------

struct MessageArgsTag {
    static constexpr char const* name = "ICoreWebView2WebMessageReceivedEventArgs2";
};

// A message has two views. m_json is filled for every message, while m_text is set just for those
// posted as a string, and that difference decides whether TryGetWebMessageAsString succeeds.
class MessageArgs final : public ComObject {
public:
    MessageArgs();
    std::optional<std::wstring> m_source;
    std::optional<std::wstring> m_text; // set when the page posted a string
    std::wstring m_json;
};

MessageArgs& message_of(void const* self) { return ComObject::from<MessageArgs>(self); }

void setup_message_args(ICoreWebView2WebMessageReceivedEventArgs2Vtbl& t)
{
    t.get_Source = [](auto* self, LPWSTR* source) -> HRESULT { return give_text(message_of(self).m_source, source); };
    t.get_WebMessageAsJson = [](auto* self, LPWSTR* json) -> HRESULT {
        return give_text(message_of(self).m_json, json);
    };
    t.TryGetWebMessageAsString = [](auto* self, LPWSTR* text) -> HRESULT {
        if (!text)
            return E_POINTER;
        auto& args = message_of(self);
        // A message that is no string fails with E_INVALIDARG and a null text, the way WebView2
        // answers for posted objects. An empty string is still a string and succeeds.
        if (!args.m_text) {
            *text = nullptr;
            return E_INVALIDARG;
        }
        *text = co_string(*args.m_text);
        return S_OK;
    };
}

MessageArgs::MessageArgs()
    : ComObject(family_of<MessageArgsTag, ICoreWebView2WebMessageReceivedEventArgs2Vtbl>(
          {IID_ICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs2},
          setup_message_args))
{
}

std::wstring json_string(std::wstring const& text)
{
    std::wstring out = L"\"";
    for (wchar_t const c : text) {
        if (c == L'"' || c == L'\\') {
            out += L'\\';
            out += c;
        } else if (c < 0x20) {
            // An escape is a backslash, the letter u and four hex digits, six characters plus the
            // terminator, so eight are enough.
            wchar_t escape[8];
            swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + L"\"";
}

// --- downloads ---------------------------------------------------------------------

struct DownloadTag {
    static constexpr char const* name = "ICoreWebView2DownloadOperation";
};

// Stands for one download beyond the event that announced it. It has its own event list, so
// StateChanged handlers are kept per download and not with the web view's. The file path starts as
// the engine's choice and may be replaced through DownloadArgs.
class Download final : public ComObject {
public:
    Download();
    std::optional<std::wstring> m_uri;
    std::wstring m_result_file_path;
    COREWEBVIEW2_DOWNLOAD_STATE m_state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    Events m_events;
};

Download& download_of(void const* self) { return ComObject::from<Download>(self); }

void setup_download(ICoreWebView2DownloadOperationVtbl& t)
{
    t.add_StateChanged = [](auto* self, ICoreWebView2StateChangedEventHandler* handler,
                            EventRegistrationToken* token) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("DownloadOperation.add_StateChanged");
        return download_of(self).m_events.add("StateChanged", handler, token);
    };
    t.remove_StateChanged = [](auto* self, EventRegistrationToken token) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("DownloadOperation.remove_StateChanged");
        return download_of(self).m_events.remove("StateChanged", token);
    };
    t.get_Uri = [](auto* self, LPWSTR* uri) -> HRESULT { return give_text(download_of(self).m_uri, uri); };
    t.get_ResultFilePath = [](auto* self, LPWSTR* path) -> HRESULT {
        return give_text(download_of(self).m_result_file_path, path);
    };
    t.get_State = [](auto* self, COREWEBVIEW2_DOWNLOAD_STATE* state) -> HRESULT {
        return give(download_of(self).m_state, state);
    };
}

Download::Download()
    : ComObject(family_of<DownloadTag, ICoreWebView2DownloadOperationVtbl>({IID_ICoreWebView2DownloadOperation},
                                                                           setup_download))
{
}

// The download started last, whose state a test moves on.
Ref& last_download()
{
    // Keeps the download alive after the DownloadStarting arguments are gone, so move_download can
    // reach its handlers. The next download replaces it, and an earlier one can then no longer be
    // moved on.
    static Ref download;
    return download;
}

struct DownloadArgsTag {
    static constexpr char const* name = "ICoreWebView2DownloadStartingEventArgs";
};

// The arguments hold the cancel and handled flags themselves, but leave the file path on the
// download. A path set here is thus the one DownloadOperation.get_ResultFilePath returns too.
class DownloadArgs final : public ComObject {
public:
    explicit DownloadArgs(Download& download);
    Ref m_download;
    BOOL m_cancel = FALSE;
    BOOL m_handled = FALSE;
};

DownloadArgs& download_args_of(void const* self) { return ComObject::from<DownloadArgs>(self); }

void setup_download_args(ICoreWebView2DownloadStartingEventArgsVtbl& t)
{
    // No null check is needed on the download, since the constructor takes it by reference and
    // m_download is not changed afterwards.
    t.get_DownloadOperation = [](auto* self, ICoreWebView2DownloadOperation** download) -> HRESULT {
        if (!download)
            return E_POINTER;
        *download = download_args_of(self).m_download.template get<ICoreWebView2DownloadOperation>();
        (*download)->lpVtbl->AddRef(*download);
        return S_OK;
    };
    t.get_Cancel = [](auto* self, BOOL* cancel) -> HRESULT { return give(download_args_of(self).m_cancel, cancel); };
    t.put_Cancel = [](auto* self, BOOL cancel) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("DownloadStartingEventArgs.put_Cancel");
        download_args_of(self).m_cancel = cancel;
        return S_OK;
    };
    t.get_ResultFilePath = [](auto* self, LPWSTR* path) -> HRESULT {
        auto& download = ComObject::from<Download>(download_args_of(self).m_download.template get<void>());
        return give_text(download.m_result_file_path, path);
    };
    t.put_ResultFilePath = [](auto* self, LPCWSTR path) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("DownloadStartingEventArgs.put_ResultFilePath");
        // A null path is refused and the engine's own path stays in place. An empty path is
        // accepted and stored.
        if (!path)
            return E_INVALIDARG;
        auto& download = ComObject::from<Download>(download_args_of(self).m_download.template get<void>());
        download.m_result_file_path = path;
        return S_OK;
    };
    t.get_Handled = [](auto* self, BOOL* handled) -> HRESULT { return give(download_args_of(self).m_handled, handled); };
    t.put_Handled = [](auto* self, BOOL handled) -> HRESULT {
        if (!on_engine_thread())
            return wrong_thread("DownloadStartingEventArgs.put_Handled");
        download_args_of(self).m_handled = handled;
        return S_OK;
    };
}

// m_download adds a reference of its own, which is what lets fire_download_starting release the
// download right after making these arguments.
DownloadArgs::DownloadArgs(Download& download)
    : ComObject(family_of<DownloadArgsTag, ICoreWebView2DownloadStartingEventArgsVtbl>(
          {IID_ICoreWebView2DownloadStartingEventArgs}, setup_download_args))
    , m_download(download.as<void>())
{
}

// --- navigation completed ----------------------------------------------------------

struct CompletedArgsTag {
    static constexpr char const* name = "ICoreWebView2NavigationCompletedEventArgs2";
};

// Read-only for the shell. The defaults describe a successful load, and fire_navigation_completed
// overwrites all four fields from the command.
class CompletedArgs final : public ComObject {
public:
    CompletedArgs();
    BOOL m_success = TRUE;
    int m_status = 0;
    UINT64 m_navigation_id = 0;
    int m_http_status = 200;
};

CompletedArgs& completed_of(void const* self) { return ComObject::from<CompletedArgs>(self); }

void setup_completed_args(ICoreWebView2NavigationCompletedEventArgs2Vtbl& t)
{
    t.get_IsSuccess = [](auto* self, BOOL* value) -> HRESULT { return give(completed_of(self).m_success, value); };
    t.get_WebErrorStatus = [](auto* self, COREWEBVIEW2_WEB_ERROR_STATUS* value) -> HRESULT {
        return give(static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(completed_of(self).m_status), value);
    };
    t.get_NavigationId = [](auto* self, UINT64* value) -> HRESULT {
        return give(completed_of(self).m_navigation_id, value);
    };
    t.get_HttpStatusCode = [](auto* self, int* value) -> HRESULT { return give(completed_of(self).m_http_status, value); };
}

CompletedArgs::CompletedArgs()
    : ComObject(family_of<CompletedArgsTag, ICoreWebView2NavigationCompletedEventArgs2Vtbl>(
          {IID_ICoreWebView2NavigationCompletedEventArgs, IID_ICoreWebView2NavigationCompletedEventArgs2},
          setup_completed_args))
{
}

// --- process failed ------------------------------------------------------------------

struct FailedArgsTag {
    static constexpr char const* name = "ICoreWebView2ProcessFailedEventArgs3";
};

// Read-only data about a crash. Kind and reason are kept as plain ints so a command can send any
// number, including ones without a name in the SDK's enums, and are cast when the shell asks.
class FailedArgs final : public ComObject {
public:
    FailedArgs();
    int m_kind = 0;
    int m_reason = 0;
    int m_exit_code = 1;
    std::wstring m_description;
};

FailedArgs& failed_of(void const* self) { return ComObject::from<FailedArgs>(self); }

void setup_failed_args(ICoreWebView2ProcessFailedEventArgs3Vtbl& t)
{
    t.get_ProcessFailedKind = [](auto* self, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) -> HRESULT {
        return give(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(failed_of(self).m_kind), kind);
    };
    t.get_Reason = [](auto* self, COREWEBVIEW2_PROCESS_FAILED_REASON* reason) -> HRESULT {
        return give(static_cast<COREWEBVIEW2_PROCESS_FAILED_REASON>(failed_of(self).m_reason), reason);
    };
    t.get_ExitCode = [](auto* self, int* code) -> HRESULT { return give(failed_of(self).m_exit_code, code); };
    t.get_ProcessDescription = [](auto* self, LPWSTR* text) -> HRESULT {
        return give_text(failed_of(self).m_description, text);
    };
    t.get_FailureSourceModulePath = [](auto*, LPWSTR* text) -> HRESULT { return give_text(std::wstring(), text); };
}

FailedArgs::FailedArgs()
    : ComObject(family_of<FailedArgsTag, ICoreWebView2ProcessFailedEventArgs3Vtbl>(
          {IID_ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs2,
           IID_ICoreWebView2ProcessFailedEventArgs3},
          setup_failed_args))
{
}

// --- browser process exited ----------------------------------------------------------

struct ExitedArgsTag {
    static constexpr char const* name = "ICoreWebView2BrowserProcessExitedEventArgs";
};

class ExitedArgs final : public ComObject {
public:
    ExitedArgs();
    int m_kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    // A fixed process id. fire_browser_process_exited does not set it, so each event it raises
    // reports the same one.
    UINT32 m_pid = 4242;
};

ExitedArgs& exited_of(void const* self) { return ComObject::from<ExitedArgs>(self); }

void setup_exited_args(ICoreWebView2BrowserProcessExitedEventArgsVtbl& t)
{
    t.get_BrowserProcessExitKind = [](auto* self, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) -> HRESULT {
        return give(static_cast<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND>(exited_of(self).m_kind), kind);
    };
    t.get_BrowserProcessId = [](auto* self, UINT32* pid) -> HRESULT { return give(exited_of(self).m_pid, pid); };
}

ExitedArgs::ExitedArgs()
    : ComObject(family_of<ExitedArgsTag, ICoreWebView2BrowserProcessExitedEventArgsVtbl>(
          {IID_ICoreWebView2BrowserProcessExitedEventArgs}, setup_exited_args))
{
}

// --- accelerator keys ----------------------------------------------------------------

struct KeyArgsTag {
    static constexpr char const* name = "ICoreWebView2AcceleratorKeyPressedEventArgs2";
};

// The one field the shell writes is m_handled, which fire_accelerator_key reads back after the
// handlers. Modifier keys are not part of these arguments; the shell finds them in the thread's
// key state, which fire_accelerator_key prepares.
class KeyArgs final : public ComObject {
public:
    KeyArgs();
    int m_kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    UINT m_key = 0;
    INT m_lparam = 0;
    BOOL m_handled = FALSE;
};

KeyArgs& key_of(void const* self) { return ComObject::from<KeyArgs>(self); }

void setup_key_args(ICoreWebView2AcceleratorKeyPressedEventArgs2Vtbl& t)
{
    t.get_KeyEventKind = [](auto* self, COREWEBVIEW2_KEY_EVENT_KIND* kind) -> HRESULT {
        return give(static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(key_of(self).m_kind), kind);
    };
    t.get_VirtualKey = [](auto* self, UINT* key) -> HRESULT { return give(key_of(self).m_key, key); };
    t.get_KeyEventLParam = [](auto* self, INT* lparam) -> HRESULT { return give(key_of(self).m_lparam, lparam); };
    // The same status for every event, whatever key or kind was fired: a repeat count of 1 and all
    // else zero or FALSE. Shell code that looks at the scan code or the released flag gets no
    // information from it.
    t.get_PhysicalKeyStatus = [](auto*, COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) -> HRESULT {
        return give(COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0, FALSE, FALSE, FALSE, FALSE}, status);
    };
    t.get_Handled = [](auto* self, BOOL* handled) -> HRESULT { return give(key_of(self).m_handled, handled); };
    t.put_Handled = [](auto* self, BOOL handled) -> HRESULT {
        key_of(self).m_handled = handled;
        return S_OK;
    };
}

KeyArgs::KeyArgs()
    : ComObject(family_of<KeyArgsTag, ICoreWebView2AcceleratorKeyPressedEventArgs2Vtbl>(
          {IID_ICoreWebView2AcceleratorKeyPressedEventArgs, IID_ICoreWebView2AcceleratorKeyPressedEventArgs2},
          setup_key_args))
{
}

// --- the steps of a load that commits ---------------------------------------------

struct ContentLoadingTag {
    static constexpr char const* name = "ICoreWebView2ContentLoadingEventArgs";
};
struct SourceChangedTag {
    static constexpr char const* name = "ICoreWebView2SourceChangedEventArgs";
};
struct DomContentLoadedTag {
    static constexpr char const* name = "ICoreWebView2DOMContentLoadedEventArgs";
};

// The small arguments of ContentLoading, SourceChanged and DOMContentLoaded.
class StepArgs final : public ComObject {
public:
    // One class serves three interfaces. The family passed in decides which vtable and interface
    // ids the object has, while the data stays the same, so step_of works for each of them. The
    // family must match the event the object is raised for.
    StepArgs(Family& family, UINT64 navigation_id)
        : ComObject(family)
        , m_navigation_id(navigation_id)
    {
    }
    UINT64 m_navigation_id;
};

StepArgs& step_of(void const* self) { return ComObject::from<StepArgs>(self); }

Family& content_loading_family()
{
    return family_of<ContentLoadingTag, ICoreWebView2ContentLoadingEventArgsVtbl>(
        {IID_ICoreWebView2ContentLoadingEventArgs}, [](ICoreWebView2ContentLoadingEventArgsVtbl& t) {
            t.get_IsErrorPage = [](auto*, BOOL* value) -> HRESULT { return give<BOOL>(FALSE, value); };
            t.get_NavigationId = [](auto* self, UINT64* value) -> HRESULT {
                return give(step_of(self).m_navigation_id, value);
            };
        });
}

// Reports a new document each time, which fits fire_load, the caller that uses it. This interface
// has no getter for the navigation id.
Family& source_changed_family()
{
    return family_of<SourceChangedTag, ICoreWebView2SourceChangedEventArgsVtbl>(
        {IID_ICoreWebView2SourceChangedEventArgs}, [](ICoreWebView2SourceChangedEventArgsVtbl& t) {
            t.get_IsNewDocument = [](auto*, BOOL* value) -> HRESULT { return give<BOOL>(TRUE, value); };
        });
}

Family& dom_content_loaded_family()
{
    return family_of<DomContentLoadedTag, ICoreWebView2DOMContentLoadedEventArgsVtbl>(
        {IID_ICoreWebView2DOMContentLoadedEventArgs}, [](ICoreWebView2DOMContentLoadedEventArgsVtbl& t) {
            t.get_NavigationId = [](auto* self, UINT64* value) -> HRESULT {
                return give(step_of(self).m_navigation_id, value);
            };
        });
}

// Raises one step of a load and returns the bare list of handler results, without the count that
// `raise` adds. The arguments are made here and the creation reference is dropped after the last
// handler, so a handler that kept its own can go on using them.
Json raise_step(WebView& webview, char const* event, Family& family, UINT64 navigation_id)
{
    auto* args = new StepArgs(family, navigation_id);
    Json results = Json::array();
    for (auto const& handler : webview.events().handlers(event))
        results.push_back(static_cast<std::int64_t>(invoke_handler(handler, webview.as<void>(), args->as<void>())));
    args->release();
    return results;
}

// Raises `event` on every handler the shell registered, in registration order.
template<typename Args>
Json raise(Events& events, char const* event, void* sender, Args& args)
{
    // Stays an empty array when nobody listens, so the caller sees 0 handlers and an empty list
    // and not null.
    Json results = Json::array();
    // The handlers come back as a copy of the list holding references. A handler may therefore add
    // or remove registrations while the event is running; such a change takes effect from the next
    // event, and one removed midway is still called this time.
    for (auto const& handler : events.handlers(event))
        results.push_back(static_cast<std::int64_t>(invoke_handler(handler, sender, args.template as<void>())));
    return {{"handlers", results.size()}, {"results", results}};
}

// The arguments object stays alive as long as the shell holds it.
template<typename Args>
struct Owned {
    Args* args;
    // Drops the creation reference on every way out of the function. This is a release and not a
    // delete, because the shell or the pending list may still hold the object.
    ~Owned() { args->release(); }
};

} // namespace

// The pointer comes with the new object's first reference, which the caller has to release or pass
// on. The content stream is counted separately by the response, so the caller's own reference to
// it is unaffected.
void* make_response(IStream* content, int status, std::wstring reason, HeaderList headers)
{
    return (new Response(content, status, std::move(reason), std::move(headers)))->as<void>();
}

// The pointer must belong to a response made by make_response, because response_of maps it
// straight to that class. The body is read from the stream's current position and moves it to the
// end. It is sent as base64 since it may hold any bytes, and "has_content" tells an empty stream
// from none.
Json describe_response(void* face)
{
    auto& response = response_of(face);
    std::string const body = read_stream(response.m_content.get<IStream>());
    return {{"status", response.m_status},
            {"reason", utf8(response.m_reason)},
            {"headers", headers_json(response.m_headers->m_headers)},
            {"body", base64(body)},
            {"has_content", static_cast<bool>(response.m_content)}};
}

// Splits a block of CRLF-separated lines into headers, keeping order and repeats. "A: 1\r\nB:2"
// gives A with 1 and B with 2. A block without a final line break is fine, and lines without a
// colon, blank ones included, are skipped.
HeaderList parse_header_block(std::wstring_view block)
{
    HeaderList out;
    while (!block.empty()) {
        auto const end = block.find(L"\r\n");
        std::wstring_view line = block.substr(0, end);
        // The remainder must be worked out before any `continue`, or a line without a colon would
        // be looked at forever. Without a further line break `end` is npos and `end + 2` would
        // wrap around, hence the separate case for the last line.
        block = end == std::wstring_view::npos ? std::wstring_view{} : block.substr(end + 2);
        // The first colon splits the line, so "Host: a:80" gives the value "a:80".
        auto const colon = line.find(L':');
        if (colon == std::wstring_view::npos)
            continue;
        std::wstring_view value = line.substr(colon + 1);
        // Leading spaces of the value go, while trailing ones and other whitespace such as tabs
        // stay.
        while (!value.empty() && value.front() == L' ')
            value.remove_prefix(1);
        out.emplace_back(std::wstring(line.substr(0, colon)), std::wstring(value));
    }
    return out;
}

// Builds the request from the command, offers it to the shell's handlers and reports the outcome.
// There are three: filtered out, so no handler ran; answered at once, with the response in the
// result; or deferred, in which case the result has no response and a later record with the same
// id carries it.
Json fire_web_resource_requested(WebView& webview, Json const& command)
{
    static std::int64_t next_id = 1;
    ResourceRequest request;
    request.uri = wide_from_json(command.value("uri", Json(nullptr)));
    request.method = wide_from_json(command.value("method", Json("GET")));
    request.headers = headers_from_json(command.value("headers", Json::array()));
    request.body = bytes_from_json(command.value("body", Json(nullptr)));
    request.context = command.value("context", int{COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH});
    request.source_kind = command.value("source_kind", int{COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT});
    // Taken before the filter check, so a request that is filtered out uses up an id as well. The
    // ids run 1, 2, 3 over all web views, which is why the pending and dropped lists need nothing
    // but the id as key.
    std::int64_t const id = next_id++;
    // Mirrors the rule that the event is raised just for requests covered by a filter the shell
    // added. The check has to come before the request is moved into the arguments below.
    if (!webview.filtered(request.uri.value_or(L""), request.context, request.source_kind))
        return {{"request", id}, {"filtered_out", true}};
    Owned<ResourceArgs> owned{new ResourceArgs(id, std::move(request))};
    ResourceArgs& args = *owned.args;
    Json out = raise(webview.events(), "WebResourceRequested", webview.as<void>(), args);
    out["request"] = id;
    out["filtered_out"] = false;
    // A deferral that was taken and completed within the handlers has m_answered set already and
    // falls through to the immediate answer. Otherwise the pending entry must be made here, since
    // `owned` gives up its reference on return.
    if (args.m_deferred && !args.m_answered) {
        out["deferred"] = true;
        pending_requests()[id] = Ref(args.as<void>());
        return out;
    }
    out["deferred"] = false;
    // Marks the answer as taken, so a put_Response on arguments the shell kept is recorded as
    // late.
    args.m_answered = true;
    Json answered = answer(args);
    out["response"] = answered["response"];
    return out;
}

// Forgets all requests that still wait for their deferral and returns their ids in ascending
// order. The deferrals stay usable: each one's callback holds its arguments, and completing it
// later gives a record with "dropped" set to true.
Json drop_pending_requests()
{
    Json ids = Json::array();
    for (auto const& [id, args] : pending_requests()) {
        ids.push_back(id);
        // Has to happen before the map is cleared, which is the last place these ids can be read
        // from.
        dropped_requests().insert(id);
    }
    pending_requests().clear();
    return {{"dropped", ids}};
}

Json fire_navigation_starting(WebView& webview, Json const& command)
{
    Owned<NavigationArgs> owned{new NavigationArgs};
    auto& args = *owned.args;
    args.m_uri = wide_from_json(command.value("uri", Json(nullptr)));
    args.m_user_initiated = command.value("user_initiated", false);
    args.m_redirected = command.value("redirect", false);
    args.m_navigation_id = command.value("navigation_id", std::uint64_t{1});
    args.m_kind = command.value("kind", 0);
    args.m_headers = headers_from_json(command.value("headers", Json::array()));
    // The arguments must be complete by now, because handlers read them during this call. Cancel
    // is read afterwards, so the last handler to set it decides.
    Json out = raise(webview.events(), "NavigationStarting", webview.as<void>(), args);
    out["cancel"] = args.m_cancel != FALSE;
    return out;
}

Json fire_new_window_requested(WebView& webview, Json const& command)
{
    Owned<NewWindowArgs> owned{new NewWindowArgs};
    auto& args = *owned.args;
    args.m_uri = wide_from_json(command.value("uri", Json(nullptr)));
    args.m_user_initiated = command.value("user_initiated", false);
    Json out = raise(webview.events(), "NewWindowRequested", webview.as<void>(), args);
    out["handled"] = args.m_handled != FALSE;
    out["new_window"] = args.m_new_window_set;
    out["deferred"] = args.m_deferred;
    return out;
}

Json fire_web_message_received(WebView& webview, Json const& command)
{
    Owned<MessageArgs> owned{new MessageArgs};
    auto& args = *owned.args;
    args.m_source = wide_from_json(command.value("source", Json(nullptr)));
    // A command with "json" stands for a page posting something other than a string: its text is
    // passed on as the JSON form and m_text stays unset. With "text" both forms exist, so hi is
    // given as hi and, in JSON, as "hi" with its quotes.
    if (command.contains("json")) {
        args.m_json = wide_from_json(command["json"]).value_or(L"null");
    } else {
        args.m_text = wide_from_json(command.value("text", Json("")));
        args.m_json = json_string(args.m_text.value_or(L""));
    }
    return raise(webview.events(), "WebMessageReceived", webview.as<void>(), args);
}

Json fire_download_starting(WebView& webview, Json const& command)
{
    auto* download = new Download;
    download->m_uri = wide_from_json(command.value("uri", Json(nullptr)));
    download->m_result_file_path = wide_from_json(command.value("result_file_path", Json(""))).value_or(L"");
    // Stored before the event is raised, so the download outlives the arguments and is in place
    // however the handlers decide. Even a cancelled download remains the one move_download acts
    // on.
    last_download() = Ref(download->as<void>());
    Owned<DownloadArgs> owned{new DownloadArgs(*download)};
    // Drops the creation reference. The download is then held by last_download and by the
    // arguments, so the raw pointer stays valid below.
    download->release();
    auto& args = *owned.args;
    Json out = raise(webview.events(), "DownloadStarting", webview.as<void>(), args);
    out["cancel"] = args.m_cancel != FALSE;
    out["handled"] = args.m_handled != FALSE;
    // Read from the download after the handlers have run, so it shows the path the shell chose, or
    // the engine's own when the shell left it alone.
    out["result_file_path"] = utf8(ComObject::from<Download>(args.m_download.get<void>()).m_result_file_path);
    return out;
}

Json move_download(Json const& command)
{
    // Nothing has been downloaded yet in this run, so the test gets an error object and no handler
    // is called.
    if (!last_download())
        return {{"error", "no download"}};
    auto& download = ComObject::from<Download>(last_download().get<void>());
    // Set before the handlers run. StateChanged passes no arguments, so a handler learns the new
    // state by asking the sender, which must already answer with it.
    download.m_state = static_cast<COREWEBVIEW2_DOWNLOAD_STATE>(command.value("state", 2));
    Json results = Json::array();
    for (auto const& handler : download.m_events.handlers("StateChanged"))
        results.push_back(static_cast<std::int64_t>(invoke_handler(handler, download.as<void>(), nullptr)));
    return {{"handlers", results.size()}, {"results", results}};
}

Json fire_navigation_completed(WebView& webview, Json const& command)
{
    Owned<CompletedArgs> owned{new CompletedArgs};
    auto& args = *owned.args;
    args.m_success = command.value("success", true);
    args.m_status = command.value("web_error_status", 0);
    args.m_navigation_id = command.value("navigation_id", std::uint64_t{1});
    // The default follows m_success, which has to be read first: 200 for a success and 0 for a
    // failure, unless the command names a status itself.
    args.m_http_status = command.value("http_status", args.m_success ? 200 : 0);
    // The new source is in place before the handlers run, so one that asks the web view for its
    // address during the event gets the new one. Without the key the source stays as it was.
    if (command.contains("source"))
        webview.set_source(wide_from_json(command["source"]).value_or(L""));
    return raise(webview.events(), "NavigationCompleted", webview.as<void>(), args);
}

Json fire_process_failed(WebView& webview, Json const& command)
{
    Owned<FailedArgs> owned{new FailedArgs};
    auto& args = *owned.args;
    args.m_kind = command.value("kind", int{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED});
    args.m_reason = command.value("reason", int{COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED});
    args.m_exit_code = command.value("exit_code", 1);
    args.m_description = wide_from_json(command.value("description", Json(""))).value_or(L"");
    return raise(webview.events(), "ProcessFailed", webview.as<void>(), args);
}

Json fire_load(WebView& webview, Json const& command)
{
    // The order in which the engine reports a main-frame load that commits.
    Json out = fire_navigation_starting(webview, command);
    // A cancelled load stops here: the source stays unchanged, no further event is raised, and the
    // result holds just the outcome of NavigationStarting.
    if (out["cancel"].get<bool>())
        return out;
    // Uses the same key and default as the functions for the first and last event, so every step
    // that carries an id carries the same one and the shell can match them up.
    auto const id = command.value("navigation_id", std::uint64_t{1});
    // Comes after the cancel check and before SourceChanged, whose handlers are likely to ask for
    // the new address.
    webview.set_source(wide_from_json(command.value("uri", Json(""))).value_or(L""));
    out["source_changed"] = raise_step(webview, "SourceChanged", source_changed_family(), id);
    out["content_loading"] = raise_step(webview, "ContentLoading", content_loading_family(), id);
    out["history_changed"] = fire_simple(webview, "HistoryChanged");
    out["dom_content_loaded"] = raise_step(webview, "DOMContentLoaded", dom_content_loaded_family(), id);
    // Gets the whole command again, so keys such as "http_status" or "source" in a load command
    // act on this last step too, and "source" would replace the address set above.
    out["navigation_completed"] = fire_navigation_completed(webview, command);
    return out;
}

// For events that come without an arguments object: the handlers get a null pointer in its place
// and have just the sender to ask.
Json fire_simple(WebView& webview, char const* event)
{
    Json results = Json::array();
    for (auto const& handler : webview.events().handlers(event))
        results.push_back(static_cast<std::int64_t>(invoke_handler(handler, webview.as<void>(), nullptr)));
    return {{"handlers", results.size()}, {"results", results}};
}

// Raised on the environment's event list and with the environment as sender, so it reaches
// handlers that do not depend on any web view still being open.
Json fire_browser_process_exited(Environment& environment, Json const& command)
{
    Owned<ExitedArgs> owned{new ExitedArgs};
    auto& args = *owned.args;
    args.m_kind = command.value("kind", int{COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED});
    return raise(environment.events(), "BrowserProcessExited", environment.as<void>(), args);
}

Json fire_accelerator_key(Controller& controller, Json const& command)
{
    Owned<KeyArgs> owned{new KeyArgs};
    auto& args = *owned.args;
    args.m_key = command.value("key", 0u);
    args.m_kind = command.value("kind", int{COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN});
    // Modifier keys as the shell reads them, through the thread's key state.
    BYTE saved[256]{};
    // The state is kept so it can be put back after the event. The modifiers are then added to a
    // copy, which leaves keys that are already down as they are.
    GetKeyboardState(saved);
    BYTE state[256];
    std::memcpy(state, saved, sizeof state);
    for (auto const& modifier : command.value("modifiers", Json::array())) {
        std::string const name = modifier.get<std::string>();
        // A name other than these three gives 0 and is ignored. Just the general key codes are
        // set, so code asking for the left or right key in particular does not see the modifier.
        int const vk = name == "control" ? VK_CONTROL : name == "shift" ? VK_SHIFT : name == "alt" ? VK_MENU : 0;
        // The high bit of a key's byte marks it as down. With "control" in the list,
        // GetKeyState(VK_CONTROL) then returns a negative value to the handlers, as for a real key
        // press.
        if (vk)
            state[vk] = 0x80;
    }
    SetKeyboardState(state);
    Json out = raise(controller.events(), "AcceleratorKeyPressed", controller.as<void>(), args);
    // Must follow the event and come before anything else on this thread looks at the keyboard, or
    // the modifiers would seem to be held down from then on.
    SetKeyboardState(saved);
    out["handled"] = args.m_handled != FALSE;
    return out;
}

} // namespace stand_in
