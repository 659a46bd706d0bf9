#include "bridge/bridge.hpp"

#include "bridge/access.hpp"
#include "bridge/command_text.hpp"
#include "base/call_timing.hpp"
#include "framework/application.hpp"
#include "framework/task_pool.hpp"
#include "framework/ui_thread.hpp"

#include <charconv>
#include <cstdio>
#include <map>
#include <optional>

namespace orvane {

// Channel messages too large to pass inline, kept until the page fetches
// them. Each is bound to the web view it was sent to.
class ChannelDataStore {
public:
    explicit ChannelDataStore(std::size_t limit)
        : m_limit(limit)
    {
    }

    std::uint64_t put(std::string const& webview_label, Json message)
    {
        std::lock_guard guard(m_lock);
        auto const id = m_next_id++;
        m_entries.emplace(id, Entry { webview_label, std::move(message) });
        while (m_entries.size() > m_limit)
            m_entries.erase(m_entries.begin());
        return id;
    }

    std::optional<Json> take(std::uint64_t id, std::string_view webview_label)
    {
        std::lock_guard guard(m_lock);
        auto const found = m_entries.find(id);
        if (found == m_entries.end() || found->second.webview_label != webview_label)
            return std::nullopt;
        auto message = std::move(found->second.message);
        m_entries.erase(found);
        return message;
    }

private:
    struct Entry {
        std::string webview_label;
        Json message;
    };
    std::mutex m_lock;
    std::size_t m_limit;
    std::uint64_t m_next_id = 1;
    std::map<std::uint64_t, Entry> m_entries;
};

namespace {

class PageChannelSink final : public ChannelSink {
public:
    PageChannelSink(std::string webview_label, std::shared_ptr<ChannelDataStore> store,
        std::function<void(std::string const&, std::string)> run_script, std::size_t inline_limit)
        : m_webview_label(std::move(webview_label))
        , m_store(std::move(store))
        , m_run_script(std::move(run_script))
        , m_inline_limit(inline_limit)
    {
    }

    Result<> deliver(std::uint32_t id, Json payload) override
    {
        std::string literal = to_js_literal(payload);
        bool const has_message = payload.is_object() && payload.contains("message");
        if (literal.size() <= m_inline_limit || !has_message) {
            m_run_script(m_webview_label,
                "window.__CORVID_INTERNALS__.runCallback(" + std::to_string(id) + ", " + literal + ");");
            return {};
        }
        auto const index = payload.value("index", Json(0));
        auto const data_id = m_store->put(m_webview_label, std::move(payload["message"]));
        // The page fetches the message over the bridge and hands it on with
        // its index, so the channel still orders it among the others.
        m_run_script(m_webview_label,
            "window.__CORVID_INTERNALS__.invoke(" + to_js_literal(Json(channel_fetch_command))
                + ", {}, {headers: {\"Corvid-Channel-Id\": " + to_js_literal(Json(std::to_string(data_id)))
                + "}}).then(function (message) { window.__CORVID_INTERNALS__.runCallback(" + std::to_string(id)
                + ", {message: message, index: " + to_js_literal(index) + "}); });");
        return {};
    }

private:
    std::string m_webview_label;
    std::shared_ptr<ChannelDataStore> m_store;
    std::function<void(std::string const&, std::string)> m_run_script;
    std::size_t m_inline_limit;
};

void run_feature_command(Application& app, Feature& feature, PageCall& call) noexcept
{
    try {
        if (feature.handle_command(app, call) == Feature::Dispatch::NotFound)
            call.responder.reject("Command " + call.name + " not found");
    } catch (std::exception const& error) {
        call.responder.reject(error.what());
    } catch (...) {
        call.responder.reject("command failed");
    }
}

BridgeOptions with_defaults(Application& app, BridgeOptions options)
{
    if (!options.run_script) {
        options.run_script = [&app](std::string const& label, std::string script) {
            post_to_ui([&app, label, script = std::move(script)] {
                if (auto* window = app.find_window(label))
                    window->webview().evaluate_script(script);
            });
        };
    }
    if (!options.run_off_ui)
        options.run_off_ui = [](std::function<void()> task) { TaskPool::shared().post(std::move(task)); };
    if (!options.run_on_ui)
        options.run_on_ui = [](std::function<void()> task) { post_to_ui(std::move(task)); };
    if (!options.diagnostic) {
        options.diagnostic = [](std::string_view line) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        };
    }
    return options;
}

}

bool invoke_keys_equal(std::string_view given, std::string_view expected)
{
    // Every byte of the expected key is visited whatever the input, so the
    // time taken says nothing about how much of a guess was right.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        auto const theirs = i < given.size() ? static_cast<unsigned char>(given[i]) : 0u;
        difference |= theirs ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

Result<Channel> resolve_channel_reference(std::string_view reference, std::shared_ptr<ChannelSink> sink)
{
    constexpr std::string_view prefix = "__CHANNEL__:";
    auto const refuse = [&] {
        return make_error("invalid channel value `" + std::string(reference)
            + "`, expected a string in the `__CHANNEL__:ID` format");
    };
    if (!reference.starts_with(prefix))
        return refuse();
    auto const digits = reference.substr(prefix.size());
    std::uint32_t id = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return refuse();
    return Channel(id, std::move(sink));
}

Bridge::Bridge(Application& app, std::string invoke_key, GrantTable const& grants, BridgeOptions options)
    : m_app(app)
    , m_invoke_key(std::move(invoke_key))
    , m_options(with_defaults(app, std::move(options)))
    , m_grants(grants)
    , m_channel_data(std::make_shared<ChannelDataStore>(m_options.stored_channel_limit))
{
}

Bridge::~Bridge() = default;

std::shared_ptr<ChannelSink> Bridge::channel_sink(std::string const& webview_label)
{
    return std::make_shared<PageChannelSink>(webview_label, m_channel_data, m_options.run_script,
        m_options.inline_channel_limit);
}

void Bridge::handle_page_call(DecodedCall call, Responder::Sink sink)
{
    if (!admit(call, sink))
        return;
    dispatch(std::move(call), Responder(std::move(sink)));
}

bool Bridge::admit(DecodedCall const& call, Responder::Sink& sink)
{
    // 1. Which origin the call is judged by.
    auto const origin = classify_origin(call.origin, m_options.local_form);

    // 2. Only pages that got this run's scripts know the key; anything else
    // gets no answer at all, and the line never shows the expected key.
    if (!invoke_keys_equal(call.invoke_key, m_invoke_key)) {
        constexpr std::size_t shown = 200;
        auto const command = call.command.size() > shown ? call.command.substr(0, shown) + "..." : call.command;
        m_options.diagnostic("page bridge: the invoke key of a call to " + to_json_text(Json(command))
            + " did not match; the call was dropped");
        return false;
    }

    // 3. The grants that admit the call, looked up under the table's lock.
    std::vector<GrantEntry const*> admitting;
    {
        std::lock_guard guard(m_grants_lock);
        admitting = check_command_access(m_grants, call.command, call.webview_label, call.webview_label, origin);
    }

    // 4. and 5. Application commands from local pages have no grants to
    // check; the channel-data fetch is open to every page that holds the key.
    auto const text = split_command_text(call.command);
    bool const fetch = call.command == channel_fetch_command;
    bool const local_app_command = !text.plugin && origin.local;
    if (!local_app_command && !fetch && admitting.empty()) {
        Responder(std::move(sink)).reject("Command " + call.command + " not allowed by ACL");
        return false;
    }
    return true;
}

bool Bridge::dispatches_on_worker(DecodedCall const& call) const
{
    if (call.args_error || call.command == channel_fetch_command)
        return true;
    auto const text = split_command_text(call.command);
    if (!text.plugin)
        return true;
    Feature const* feature = m_app.feature(text.feature);
    return !feature || feature->command_thread(text.name) == Feature::CommandThread::Worker;
}

void Bridge::dispatch(DecodedCall call, Responder responder, Where where)
{
    auto const text = split_command_text(call.command);
    bool const fetch = call.command == channel_fetch_command;
    if (call.args_error) {
        responder.reject(*call.args_error);
        return;
    }
    if (fetch) {
        answer_channel_fetch(call, responder);
        return;
    }

    // 7. The program has no application commands.
    if (!text.plugin) {
        responder.reject("Command " + call.command + " not found");
        return;
    }

    // 6. A feature command.
    Feature* feature = m_app.feature(text.feature);
    if (!feature) {
        responder.reject("plugin " + text.feature + " not found");
        return;
    }
    PageCall page_call;
    page_call.command = std::move(call.command);
    page_call.feature = text.feature;
    page_call.name = text.name;
    page_call.args = std::move(call.args);
    page_call.raw_body = std::move(call.raw_body);
    page_call.raw = call.raw;
    page_call.origin = std::move(call.origin);
    page_call.window_label = call.webview_label;
    page_call.webview_label = call.webview_label;
    // The sink is built only for a command that resolves a channel: most
    // calls never do.
    page_call.channel = [this, label = call.webview_label](std::string_view reference) {
        return resolve_channel_reference(reference, channel_sink(label));
    };
    page_call.responder = std::move(responder);
    page_call.on_worker = where == Where::Worker;

    // The feature decides where its work runs: commands that answer at once
    // stay on this thread, the others go to the task pool from there.
    run_feature_command(m_app, *feature, page_call);
}

void Bridge::answer_channel_fetch(DecodedCall const& call, Responder& responder)
{
    auto const header = find_header(call.headers, "Corvid-Channel-Id");
    std::uint64_t id = 0;
    if (header) {
        auto const [end, error] = std::from_chars(header->data(), header->data() + header->size(), id);
        if (error != std::errc() || end != header->data() + header->size())
            id = 0;
    }
    auto message = id ? m_channel_data->take(id, call.webview_label) : std::nullopt;
    if (!message) {
        responder.reject("channel data not found");
        return;
    }
    responder.resolve(std::move(*message));
}

void Bridge::handle_scheme_request(SchemeRequest request, SchemeResponder respond)
{
    auto head = parse_ipc_request_head(request);
    if (!head) {
        respond(std::move(head.error()));
        return;
    }
    Responder::Sink sink = [respond, id = head->callback](IpcAnswer answer) {
        auto response = encode_ipc_answer(answer);
        call_timing::mark(id, call_timing::Stage::Answered);
        respond(std::move(response));
    };
    if (!admit(*head, sink))
        return;
    call_timing::mark(head->callback, call_timing::Stage::Admitted);

    // Only a call that showed the key and passed the grants gets its body
    // read, and no more of it than a call can need.
    auto decode = [this, call = std::move(*head), sink = std::move(sink), respond](Result<std::string> body) mutable {
        if (!body) {
            respond(plain_text_response(500, body.error().message));
            return;
        }
        decode_ipc_body(call, *body);
        call_timing::mark(call.callback, call_timing::Stage::Decoded);
        body->clear();
        body->shrink_to_fit();
        // A command that runs on the pool anyway runs right here: the UI
        // thread sees the call again only to hand its answer to the engine.
        if (dispatches_on_worker(call)) {
            call_timing::mark(call.callback, call_timing::Stage::Dispatched);
            dispatch(std::move(call), Responder(std::move(sink)), Where::Worker);
            return;
        }
        m_options.run_on_ui([this, call = std::move(call), sink = std::move(sink)]() mutable {
            call_timing::mark(call.callback, call_timing::Stage::Dispatched);
            dispatch(std::move(call), Responder(std::move(sink)));
        });
    };
    if (request.read_body) {
        request.read_body(max_ipc_body, std::move(decode));
        return;
    }
    m_options.run_off_ui([decode = std::move(decode), body = std::move(request.body)]() mutable {
        if (body.size() > max_ipc_body) {
            decode(make_error(body_too_large_response().body));
            return;
        }
        decode(std::move(body));
    });
}

void Bridge::handle_script_message(ScriptMessage message)
{
    // The text is decoded off the UI thread; only a call that showed the key
    // and passed the grants comes back to it.
    m_options.run_off_ui([this, message = std::move(message)] {
        auto call = parse_ipc_message(message);
        if (!call)
            return;
        Responder::Sink sink = [run_script = m_options.run_script, label = message.webview_label,
                                   callback = call->callback, error = call->error](IpcAnswer answer) {
            auto const id = answer.kind == IpcAnswer::Kind::Ok ? callback : error;
            run_script(label, run_callback_script(id, answer));
        };
        if (!admit(*call, sink))
            return;
        if (dispatches_on_worker(*call)) {
            dispatch(std::move(*call), Responder(std::move(sink)), Where::Worker);
            return;
        }
        m_options.run_on_ui([this, call = std::move(*call), sink = std::move(sink)]() mutable {
            dispatch(std::move(call), Responder(std::move(sink)));
        });
    });
}

}
