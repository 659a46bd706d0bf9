#pragma once

#include "bridge/ipc_request.hpp"
#include "bridge/origin.hpp"
#include "config/grants.hpp"
#include "framework/ipc.hpp"
#include "framework/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane {

class Application;
class ChannelDataStore;

struct BridgeOptions {
    LocalForm local_form = platform_local_form;
    // Evaluates script in the top-level document of the web view with this
    // label; callable from any thread. Default: posts to the UI thread.
    std::function<void(std::string const& webview_label, std::string script)> run_script;
    // Writes one diagnostic line. Default: the standard error stream.
    std::function<void(std::string_view line)> diagnostic;
    // Channel messages whose script form is larger than this are stored and
    // fetched by the page instead of being passed inline.
    std::size_t inline_channel_limit = 64 * 1024;
    // Stored channel messages kept per bridge; the oldest go first, so a page
    // that never fetches cannot grow the store without bound.
    std::size_t stored_channel_limit = 256;
    // Where request bodies are decoded (default: the task pool), and where
    // the decoded call goes on (default: the UI thread).
    std::function<void(std::function<void()>)> run_off_ui;
    std::function<void(std::function<void()>)> run_on_ui;
};

// The shell side of the page bridge: decodes calls from both transports,
// checks the invoke key and the grants, and dispatches to the features.
class Bridge {
public:
    Bridge(Application& app, std::string invoke_key, GrantTable const& grants, BridgeOptions options = {});
    ~Bridge();
    Bridge(Bridge const&) = delete;
    Bridge& operator=(Bridge const&) = delete;

    // Handles one decoded call. `sink` receives exactly one answer, or none
    // at all when the invoke key does not match.
    void handle_page_call(DecodedCall call, Responder::Sink sink);

    // The custom-scheme transport: answers refused requests at once and
    // decoded calls through `respond`, from whichever thread answers. The
    // key, the Origin and the grant are checked from the headers and the
    // address; only then is the body read and decoded, off the UI thread.
    void handle_scheme_request(SchemeRequest request, SchemeResponder respond);

    // The message-post transport: the answer is handed to the page callback
    // by script. The text is decoded off the UI thread.
    void handle_script_message(ScriptMessage message);

    // Delivers channel messages into the page of the given web view.
    std::shared_ptr<ChannelSink> channel_sink(std::string const& webview_label);

private:
    // The invoke key and the grants: false when the call was dropped (a
    // wrong key) or refused through `sink`.
    bool admit(DecodedCall const& call, Responder::Sink& sink);
    // What follows the access check, on the UI thread or, for a call that
    // dispatches_on_worker admits, on the worker that decoded it.
    enum class Where { Ui, Worker };
    void dispatch(DecodedCall call, Responder responder, Where where = Where::Ui);
    // Whether a decoded call may be dispatched on the worker that decoded
    // it: refusals, the channel-data fetch and the commands their feature
    // runs on the task pool; all others go through the UI thread.
    bool dispatches_on_worker(DecodedCall const& call) const;
    void answer_channel_fetch(DecodedCall const& call, Responder& responder);

    Application& m_app;
    std::string m_invoke_key;
    BridgeOptions m_options;
    // The grant table never changes; the lock only keeps the lookup a
    // critical section of its own, released before any dispatch.
    std::mutex m_grants_lock;
    GrantTable const& m_grants;
    std::shared_ptr<ChannelDataStore> m_channel_data;
};

// Compares the call's key with the run's key in time that does not depend
// on where they differ.
bool invoke_keys_equal(std::string_view given, std::string_view expected);

// Resolves "__CHANNEL__:<id>" into a channel of the page behind `sink`.
Result<Channel> resolve_channel_reference(std::string_view reference, std::shared_ptr<ChannelSink> sink);

}
