#include "framework/win/web_message_win.hpp"

#include "base/com_win.hpp"
#include "base/wide_win.hpp"
#include "framework/task_pool.hpp"
#include "framework/ui_thread.hpp"

#include <cwchar>
#include <memory>
#include <utility>

namespace orvane::win {

using Microsoft::WRL::ComPtr;

namespace {

// Engine objects are released on the UI thread, whichever thread lets go of
// them last.
template<typename Interface>
std::shared_ptr<Interface> held_on_ui(ComPtr<Interface> object)
{
    return std::shared_ptr<Interface>(object.Detach(), [](Interface* raw) {
        if (!raw)
            return;
        if (is_ui_thread()) {
            raw->Release();
            return;
        }
        post_to_ui([raw] { raw->Release(); });
    });
}

// Reads at most `limit` bytes of the stream, and one more to tell whether
// there was more.
Result<std::string> read_at_most(IStream* stream, std::size_t limit)
{
    std::string bytes;
    if (!stream)
        return bytes;
    char buffer[64 * 1024];
    while (true) {
        ULONG got = 0;
        HRESULT const result = stream->Read(buffer, sizeof buffer, &got);
        if (FAILED(result))
            return make_error("request body could not be read");
        if (bytes.size() + got > limit)
            return make_error("request body too large");
        bytes.append(buffer, got);
        if (got == 0 || result == S_FALSE)
            return bytes;
    }
}

}

std::optional<ScriptMessage> read_web_message(ICoreWebView2WebMessageReceivedEventArgs* arguments,
    ScriptPages const& pages, std::string const& webview_label)
{
    if (!arguments)
        return std::nullopt;
    UniqueCoTaskString source;
    if (FAILED(arguments->get_Source(source.put())) || !source)
        return std::nullopt;
    // Judged before the text is even taken: a document that is no script
    // page has nothing to post.
    std::string const page = from_wide(source.get());
    if (!pages.admits(page))
        return std::nullopt;
    UniqueCoTaskString text;
    if (FAILED(arguments->TryGetWebMessageAsString(text.put())) || !text)
        return std::nullopt;
    if (std::wcslen(text.get()) > max_web_message_length)
        return std::nullopt;
    ScriptMessage message;
    message.body = from_wide(text.get());
    message.page_uri = page;
    message.frame_origin = ScriptPages::document_origin(page);
    message.main_frame = true;
    message.webview_label = webview_label;
    return message;
}

BodyReader request_body_reader(ComPtr<ICoreWebView2WebResourceRequest> request)
{
    std::shared_ptr<ICoreWebView2WebResourceRequest> held = held_on_ui(std::move(request));
    return [held](std::size_t limit, std::function<void(Result<std::string>)> done) {
        assert_ui_thread();
        // The engine's content stream belongs to the UI thread; what is read
        // of it is bounded, and decoded on a worker.
        ComPtr<IStream> content;
        Result<std::string> bytes = std::string();
        if (held && SUCCEEDED(held->get_Content(&content)))
            bytes = read_at_most(content.Get(), limit);
        TaskPool::shared().post([bytes = std::move(bytes), done = std::move(done)]() mutable { done(std::move(bytes)); });
    };
}

}
