#pragma once

#include "framework/platform.hpp"
#include "framework/script_pages.hpp"
#include "framework/win/com_win.hpp"

#include <WebView2.h>
#include <cstddef>
#include <optional>
#include <string>

namespace orvane::win {

// The longest message text taken, in UTF-16 code units: a page call sent by
// message is never near it.
inline constexpr std::size_t max_web_message_length = 1024 * 1024;

// The message a top-level document posted with `chrome.webview.postMessage`,
// judged by the document that sent it (the event's source, never the
// address the web view may be loading meanwhile): only a script page may
// post, and only text. Anything else is nothing.
std::optional<ScriptMessage> read_web_message(ICoreWebView2WebMessageReceivedEventArgs* arguments,
    ScriptPages const& pages, std::string const& webview_label);

// Leaves the request's body with the engine until a handler asks for it:
// then at most `limit` bytes of it are read (a longer body is the error
// "request body too large", read no further than that) and handed to the
// reader's callback on a worker thread. UI thread only, like the request.
BodyReader request_body_reader(Microsoft::WRL::ComPtr<ICoreWebView2WebResourceRequest> request);

}
