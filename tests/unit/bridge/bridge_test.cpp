/*
 * Follows a page's call through the bridge to its answer, with a fake feature behind it and the
 * real grant table in front. The invoke key is checked first, then the grants, then the feature is
 * looked up and called; a wrong key ends the call in silence, a later failure in an error. The
 * first tests hand decoded calls to handle_page_call, later ones feed the scheme and message
 * transports that lead to the same checks. The fixture runs tasks in place unless hold_ui keeps
 * the UI ones back. The channel tests follow messages from the feature to the page.
 */
#include "bridge/bridge.hpp"

#include "bridge/command_text.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

using namespace std::string_view_literals;

using namespace orvane;
using namespace orvane::testing;

// A refusal by the grants quotes the whole command text, while a command its feature does not know
// is reported by the bare name, so the wording tells how far a call got. An application command
// stops at the grants from a remote page and is merely not found from the local one.
TEST(HandlePageCall, AnswersInTheOrderOfTheChecks)
{
    BridgeFixture f;
    struct Case {
        std::string command;
        std::string origin;
        std::optional<std::string> answer;
    };
    std::string const home = "https://app.orvane.fr";
    std::string const local = "corvid://localhost";
    Case const cases[] = {
        { "plugin:notification|is_permission_granted", home, "ok true" },
        { "plugin:notification|request_permission", "https://beta.orvane.fr", "ok granted" },
        { "plugin:notification|request_permission", local, "ok granted" },
        // Granted, but not answered by the feature: the command name only.
        { "plugin:notification|cancel", home, "error Command cancel not found" },
        { "plugin:notification|show", home, "error Command show not found" },
        // Core, opener and unknown commands: refused before any feature.
        { "plugin:window|set_title", home, "error Command plugin:window|set_title not allowed by ACL" },
        { "plugin:event|listen", home, "error Command plugin:event|listen not allowed by ACL" },
        { "plugin:opener|open_url", home, "error Command plugin:opener|open_url not allowed by ACL" },
        { "plugin:notification", home, "error Command plugin:notification not allowed by ACL" },
        { "plugin:window|set_title", local, "error Command plugin:window|set_title not allowed by ACL" },
        // Other origins.
        { "plugin:notification|notify", "https://evil.example", "error Command plugin:notification|notify not allowed by ACL" },
        { "plugin:notification|notify", "http://app.orvane.fr", "error Command plugin:notification|notify not allowed by ACL" },
        { "plugin:notification|notify", "http://127.0.0.2", "error Command plugin:notification|notify not allowed by ACL" },
        { "plugin:notification|notify", "null", "error Command plugin:notification|notify not allowed by ACL" },
        // Application commands: refused to remote pages, not found for local ones.
        { "do_something", home, "error Command do_something not allowed by ACL" },
        { "do_something", local, "error Command do_something not found" },
        // The channel-data fetch needs no grant.
        { std::string(channel_fetch_command), "https://evil.example", "error channel data not found" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(f.answer(f.call(c.command, c.origin)), c.answer) << c.command << " from " << c.origin;
    // The feature saw only the calls that passed the check.
    EXPECT_EQ(f.feature->calls,
        (std::vector<std::string> { "is_permission_granted", "request_permission", "request_permission", "cancel",
            "show" }));
}

TEST(HandlePageCall, FeatureAbsentAndFeatureFailures)
{
    BridgeFixture f;
    // A granted command of a feature nobody registered.
    f.grants.allowed["plugin:ghost|haunt"] = f.grants.allowed["plugin:notification|notify"];
    // The grant was added after the bridge was built, so this answer depends on the bridge seeing
    // later changes to f.grants. Working from an earlier state of the table, it would refuse the
    // command by ACL.
    EXPECT_EQ(f.answer(f.call("plugin:ghost|haunt", "https://app.orvane.fr")), "error plugin ghost not found");
    // A feature that throws still answers, with the exception's text.
    EXPECT_EQ(f.answer(f.call("plugin:notification|remove_active", "https://app.orvane.fr")), "error registry broke");
    // The feature's own argument errors reach the page as they are.
    EXPECT_EQ(f.answer(f.call("plugin:notification|notify", "https://app.orvane.fr", Json::object())),
        "error command plugin:notification|notify missing required key options");
    auto bad_handler = f.call("plugin:notification|register_listener", "https://app.orvane.fr",
        Json { { "event", "actionPerformed" }, { "handler", "nope" } });
    EXPECT_EQ(f.answer(std::move(bad_handler)),
        "error invalid args `handler` for command `plugin:notification|register_listener`: invalid channel value "
        "`nope`, expected a string in the `__CHANNEL__:ID` format");
}

TEST(HandlePageCall, AWrongKeyGetsNoAnswerAndOneLineWithoutTheKey)
{
    BridgeFixture f;
    // The keys are empty, different in the case of the last letter, one character short, one
    // character long, and plainly different. The long one contains the whole run key, so a
    // diagnostic that echoed the rejected key would fail the search below.
    std::string const keys[] = { "", "0123456789abcdefghiJ", "0123456789abcdefghi", "0123456789abcdefghijk",
        "stale-key-of-an-earlier-run" };
    for (auto const& key : keys) {
        auto call = f.call("plugin:notification|is_permission_granted", "https://app.orvane.fr");
        call.invoke_key = key;
        EXPECT_EQ(f.answer(std::move(call)), std::nullopt) << key;
    }
    ASSERT_EQ(f.recorder.diagnostics.size(), std::size(keys));
    for (auto const& line : f.recorder.diagnostics) {
        EXPECT_EQ(line.find(run_key), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    EXPECT_TRUE(f.feature->calls.empty());
    // The key is checked before anything else is answered.
    auto broken = f.call("plugin:notification|notify", "https://app.orvane.fr");
    // Two faults are set at once. Under the right key a body error is answered, so silence here
    // shows that the key is judged first and that a caller without it learns nothing about its
    // arguments.
    broken.invoke_key = "wrong";
    broken.args_error = "invalid JSON body";
    EXPECT_EQ(f.answer(std::move(broken)), std::nullopt);
}

TEST(InvokeKey, ComparesWholeKeys)
{
    EXPECT_TRUE(invoke_keys_equal("abc", "abc"));
    EXPECT_FALSE(invoke_keys_equal("abd", "abc"));
    EXPECT_FALSE(invoke_keys_equal("ab", "abc"));
    // The sv suffix keeps the trailing zero byte, which makes this a four-character key. A plain
    // literal would end at that byte and compare equal.
    EXPECT_FALSE(invoke_keys_equal("abc\0"sv, "abc"));
    EXPECT_FALSE(invoke_keys_equal("", "abc"));
}

TEST(Transports, SchemeRequestJudgedByTheOriginHeader)
{
    BridgeFixture f;
    // Builds requests that differ only in the Origin header. The command stands percent-encoded in
    // the path, %3A for the colon and %7C for the bar, and has to be decoded before it can match a
    // grant.
    auto request = [](std::string origin) {
        SchemeRequest r;
        r.method = "POST";
        r.uri = "ipc://localhost/plugin%3Anotification%7Cis_permission_granted";
        r.headers = { { "Origin", std::move(origin) }, { "Corvid-Callback", "11" }, { "Corvid-Error", "12" },
            { "Corvid-Invoke-Key", std::string(run_key) }, { "Content-Type", "application/json" } };
        r.body = "{}";
        // The top-level page is on the home host in every case.
        r.page_uri = "https://app.orvane.fr/";
        r.webview_label = "main";
        return r;
    };
    std::vector<SchemeResponse> responses;
    auto respond = [&](SchemeResponse r) { responses.push_back(std::move(r)); };

    f.bridge->handle_scheme_request(request("https://app.orvane.fr"), respond);
    // A foreign frame inside the home page does not inherit its grants.
    f.bridge->handle_scheme_request(request("https://ads.example"), respond);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].status, 200);
    EXPECT_EQ(responses[0].body, "true");
    EXPECT_EQ(responses[0].headers,
        (Headers { { "Access-Control-Allow-Origin", "*" }, { "Access-Control-Expose-Headers", "Corvid-Response" },
            { "Corvid-Response", "ok" }, { "Content-Type", "application/json" } }));
    // A refused call still has status 200. The Corvid-Response header marks the body as an error,
    // and the body is a JSON string, quotes included.
    EXPECT_EQ(responses[1].status, 200);
    EXPECT_EQ(responses[1].body, R"("Command plugin:notification|is_permission_granted not allowed by ACL")");
    EXPECT_EQ(find_header(responses[1].headers, "Corvid-Response"), "error");

    // A stale key: the responder is never called.
    auto stale = request("https://app.orvane.fr");
    // Index 3 is the Corvid-Invoke-Key header in the list built above. If the headers are
    // reordered, this would alter another one and leave the key valid.
    stale.headers[3].second = "stale";
    f.bridge->handle_scheme_request(stale, respond);
    EXPECT_EQ(responses.size(), 2u);
}

// Key, origin and command come with the address and headers, so a call can be turned down before
// its body is asked for. The refused rows stand for bodies of 16 << 20, or 16777216, bytes that
// must stay unread. The last two rows bracket the limit: max_ipc_body bytes pass, one more gives
// status 500.
TEST(Transports, TheBodyIsReadOnlyForAnAdmittedCallAndNoFurtherThanTheLimit)
{
    BridgeFixture f;
    struct Case {
        std::string_view name;
        std::string origin;
        std::string key;
        std::string command;
        std::size_t body_size;
        bool read;
        std::optional<std::string> answer;  // status and body; none: dropped
    };
    std::string const home = "https://app.orvane.fr";
    std::string const granted = "plugin:notification|is_permission_granted";
    std::string const key(run_key);
    Case const cases[] = {
        { "admitted", home, key, granted, 2, true, "200 true" },
        { "wrong key", home, "stale-stale-stale-st", granted, 16 << 20, false, std::nullopt },
        { "foreign frame with the key", "https://ads.example", key, granted, 16 << 20, false,
            R"(200 "Command plugin:notification|is_permission_granted not allowed by ACL")" },
        { "command no grant admits", home, key, "plugin:window|set_title", 16 << 20, false,
            R"(200 "Command plugin:window|set_title not allowed by ACL")" },
        { "at the limit", home, key, granted, max_ipc_body, true, "200 true" },
        { "over the limit", home, key, granted, max_ipc_body + 1, true, "500 request body too large" },
    };
    for (auto const& c : cases) {
        SchemeRequest request;
        request.method = "POST";
        request.uri = "ipc://localhost/" + c.command;
        // With the octet-stream type the body is not parsed as JSON. The filler of opening braces
        // would not decode, and yet the admitted rows answer true.
        request.headers = { { "Origin", c.origin }, { "Corvid-Callback", "1" }, { "Corvid-Error", "2" },
            { "Corvid-Invoke-Key", c.key }, { "Content-Type", "application/octet-stream" } };
        request.webview_label = "main";
        bool read = false;
        std::size_t asked_limit = 0;
        // Plays the platform side: it is told the limit and reports an error for a longer body
        // instead of delivering a cut one. It captures locals by reference, which works because
        // the fixture runs everything before handle_scheme_request returns.
        request.read_body = [&](std::size_t limit, std::function<void(Result<std::string>)> done) {
            read = true;
            asked_limit = limit;
            if (c.body_size > limit)
                done(make_error("request body too large"));
            else
                done(std::string(c.body_size, '{'));
        };
        std::optional<std::string> answer;
        f.bridge->handle_scheme_request(std::move(request),
            [&](SchemeResponse response) { answer = std::to_string(response.status) + " " + response.body; });
        EXPECT_EQ(read, c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(asked_limit, max_ipc_body) << c.name;
        }
        EXPECT_EQ(answer, c.answer) << c.name;
    }

    // A body handed over whole gets the same limit.
    SchemeRequest whole;
    whole.method = "POST";
    whole.uri = "ipc://localhost/" + granted;
    whole.headers = { { "Origin", home }, { "Corvid-Callback", "1" }, { "Corvid-Error", "2" },
        { "Corvid-Invoke-Key", key }, { "Content-Type", "application/json" } };
    whole.webview_label = "main";
    // No read_body is set, so the length has to be checked on the body itself. One byte too many
    // gives the same status and text as a body read on demand.
    whole.body = std::string(max_ipc_body + 1, ' ');
    std::optional<SchemeResponse> answer;
    f.bridge->handle_scheme_request(whole, [&](SchemeResponse response) { answer = std::move(response); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, "request body too large");
}

TEST(Transports, MessagePostJudgedByTheFrameOriginAndAnsweredByScript)
{
    BridgeFixture f;
    auto message = [](std::string frame_origin, std::string body) {
        ScriptMessage m;
        m.body = std::move(body);
        m.page_uri = "https://app.orvane.fr/page";
        m.frame_origin = std::move(frame_origin);
        m.webview_label = "main";
        return m;
    };
    // Here the key and the callback ids travel in the body instead of in headers: 7 takes a
    // result, 8 an error. The key is joined in last, and the final piece closes its string and the
    // object.
    std::string const body = R"({"cmd":"plugin:notification|request_permission","callback":7,"error":8,)"
                             R"("options":{"customProtocolIpcBlocked":true},"payload":{},"__CORVID_INVOKE_KEY__":")"
        + std::string(run_key) + "\"}";
    // With an empty frame origin the page address decides, and it is on the home host. A frame
    // origin that is given takes its place, so the third message is refused although its page is
    // the same.
    f.bridge->handle_script_message(message("", body));
    f.bridge->handle_script_message(message("https://app.orvane.fr", body));
    f.bridge->handle_script_message(message("https://ads.example", body));
    ASSERT_EQ(f.recorder.scripts.size(), 3u);
    EXPECT_EQ(f.recorder.scripts[0].first, "main");
    EXPECT_EQ(f.recorder.scripts[0].second, R"(window.__CORVID_INTERNALS__.runCallback(7, "granted");)");
    EXPECT_EQ(f.recorder.scripts[1].second, R"(window.__CORVID_INTERNALS__.runCallback(7, "granted");)");
    EXPECT_EQ(f.recorder.scripts[2].second,
        R"(window.__CORVID_INTERNALS__.runCallback(8, "Command plugin:notification|request_permission not allowed by ACL");)");

    // Envelopes that cannot be answered are dropped; the next call still works.
    for (std::string const bad : { "", "[]", "{", R"({"cmd":"x"})", R"({"callback":-1,"error":2})",
             R"({"callback":4294967296,"error":2})", R"({"callback":"1","error":2})",
             R"({"callback":1,"callback":1,"error":2})" })
        f.bridge->handle_script_message(message("", bad));
    // Still the three scripts from before the loop. The envelopes lack ids, are no object, or
    // carry ids that are negative, text, given twice or too large: 4294967296 is one more than an
    // unsigned 32-bit number can hold.
    EXPECT_EQ(f.recorder.scripts.size(), 3u);
    // Without the key: no answer.
    f.bridge->handle_script_message(message("", R"({"cmd":"plugin:notification|request_permission","callback":1,"error":2})"));
    EXPECT_EQ(f.recorder.scripts.size(), 3u);
    f.bridge->handle_script_message(message("", body));
    EXPECT_EQ(f.recorder.scripts.size(), 4u);
}

// The feature chooses the thread through command_thread: register_listener asks for the UI thread,
// the other commands stay where they were decoded. With hold_ui set, the number of waiting tasks
// and the presence of an answer show which way a call went.
TEST(Transports, PoolCommandsAreDispatchedWhereTheyWereDecoded)
{
    // Nothing posted to the UI thread runs until the test says so: a call
    // answered before that never went through it.
    struct Case {
        std::string_view name;
        std::string command;
        std::string body;
        std::string answer;
        bool through_ui;
    };
    std::string const granted = "plugin:notification|is_permission_granted";
    Case const cases[] = {
        { "pool command", granted, "{}", "true", false },
        { "not found by its feature", "plugin:notification|cancel", "{}", R"("Command cancel not found")", false },
        { "undecodable body", granted, "{", "invalid JSON body", false },
        { "listener command", "plugin:notification|register_listener",
            R"({"event":"actionPerformed","handler":"__CHANNEL__:9"})", "null", true },
    };
    for (auto const& c : cases) {
        BridgeFixture f;
        f.hold_ui = true;
        SchemeRequest request;
        request.method = "POST";
        request.uri = "ipc://localhost/" + c.command;
        request.headers = { { "Origin", "https://app.orvane.fr" }, { "Corvid-Callback", "1" }, { "Corvid-Error", "2" },
            { "Corvid-Invoke-Key", std::string(run_key) }, { "Content-Type", "application/json" } };
        request.body = c.body;
        request.webview_label = "main";
        std::optional<std::string> answer;
        f.bridge->handle_scheme_request(std::move(request), [&](SchemeResponse r) { answer = r.body; });
        EXPECT_EQ(f.ui_tasks.size(), c.through_ui ? 1u : 0u) << c.name;
        EXPECT_EQ(answer.has_value(), !c.through_ui) << c.name;
        // Swaps the list out before running it. hold_ui is still set, so a task that posts another
        // appends to f.ui_tasks, and growing that vector during the loop would invalidate its
        // iterators.
        for (auto& task : std::exchange(f.ui_tasks, {}))
            task();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_NE(answer->find(c.answer), std::string::npos) << c.name << ": " << *answer;
        // The feature is told where its command runs.
        if (!f.feature->on_worker.empty()) {
            // Runs only if the feature was called; the body that fails to decode never gets there
            // and leaves the list empty.
            EXPECT_EQ(f.feature->on_worker.back(), !c.through_ui) << c.name;
        }
    }

    // The message path takes the same road.
    BridgeFixture f;
    f.hold_ui = true;
    ScriptMessage message;
    message.body = R"({"cmd":")" + granted + R"(","callback":7,"error":8,"payload":{},"__CORVID_INVOKE_KEY__":")"
        + std::string(run_key) + "\"}";
    message.frame_origin = "https://app.orvane.fr";
    message.webview_label = "main";
    f.bridge->handle_script_message(message);
    // The script is recorded although no UI task was posted, so run_script is called directly from
    // where the command was dispatched.
    EXPECT_TRUE(f.ui_tasks.empty());
    ASSERT_EQ(f.recorder.scripts.size(), 1u);
    EXPECT_EQ(f.recorder.scripts[0].second, "window.__CORVID_INTERNALS__.runCallback(7, true);");
    EXPECT_EQ(f.feature->on_worker, std::vector<bool> { true });
}

TEST(Channels, SmallMessagesInlineLargeOnesFetchedOnce)
{
    BridgeFixture f;
    // The channel id 4000000000 is above the largest signed 32-bit value, 2147483647, so storing
    // it as a signed number would show here.
    auto registered = f.call("plugin:notification|register_listener", "https://app.orvane.fr",
        Json { { "event", "actionPerformed" }, { "handler", "__CHANNEL__:4000000000" } });
    ASSERT_EQ(f.answer(std::move(registered)), "ok null");
    ASSERT_EQ(f.feature->channels.size(), 1u);
    auto const& channel = f.feature->channels[0];
    EXPECT_EQ(channel.id(), 4000000000u);

    // The fixture sets the inline limit to 256. The first message fits and travels inside its
    // script; the 1000 characters do not, so their script tells the page to fetch them. Indexes 0,
    // 1 and 2 run across both kinds and the closing message, which lets the page restore the order
    // when a fetch finishes late.
    ASSERT_TRUE(channel.send(Json { { "id", 1 } }));
    ASSERT_TRUE(channel.send(Json { { "text", std::string(1000, 'x') } }));
    ASSERT_TRUE(channel.close());
    ASSERT_EQ(f.recorder.scripts.size(), 3u);
    EXPECT_EQ(f.recorder.scripts[0].second,
        R"(window.__CORVID_INTERNALS__.runCallback(4000000000, {"index":0,"message":{"id":1}});)");
    // Two numbers are at work: the header carries 1, the id of the stored data, while the callback
    // is still the channel's own 4000000000.
    EXPECT_EQ(f.recorder.scripts[1].second,
        R"(window.__CORVID_INTERNALS__.invoke("plugin:__CORVID_CHANNEL__|fetch", {}, {headers: {"Corvid-Channel-Id": "1"}}).then(function (message) { window.__CORVID_INTERNALS__.runCallback(4000000000, {message: message, index: 1}); });)");
    EXPECT_EQ(f.recorder.scripts[2].second,
        R"(window.__CORVID_INTERNALS__.runCallback(4000000000, {"end":true,"index":2});)");

    auto fetch = [&](std::string id, std::string label) {
        auto call = f.call(std::string(channel_fetch_command), "https://app.orvane.fr");
        // The name is in lower case here and in mixed case in the script above, so the header
        // lookup has to ignore case.
        call.headers = { { "corvid-channel-id", std::move(id) } };
        call.webview_label = std::move(label);
        return f.answer(std::move(call));
    };
    // Bound to the web view it was sent to, and taken once.
    EXPECT_EQ(fetch("1", "other"), "error channel data not found");
    auto const large = Json { { "text", std::string(1000, 'x') } }.dump();
    // The failed try from the other web view must not use the data up, or this fetch would find
    // nothing. This one removes it, so a repeat fails. An id that is no number gets the same
    // answer as an unknown one.
    EXPECT_EQ(fetch("1", "main"), "ok " + large);
    EXPECT_EQ(fetch("1", "main"), "error channel data not found");
    EXPECT_EQ(fetch("x", "main"), "error channel data not found");
}

TEST(Channels, TheStoreForgetsTheOldestBeyondItsLimit)
{
    BridgeFixture f;
    // Takes the sink straight from the bridge, with no page registering a listener. The label has
    // to be main, because the fixture's calls come from that web view and stored data is bound to
    // the one it was sent to.
    auto sink = f.bridge->channel_sink("main");
    Channel channel(5, sink);
    // Each string is over the inline limit of 256, so the 300 sends are stored under ids 1 to 300.
    // The store must hold fewer than that for id 1 to be pushed out while id 300 remains.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(channel.send(Json(std::string(300, 'a'))));
    auto fetch = [&](int id) {
        auto call = f.call(std::string(channel_fetch_command), "corvid://localhost");
        call.headers = { { "Corvid-Channel-Id", std::to_string(id) } };
        return f.answer(std::move(call));
    };
    EXPECT_EQ(fetch(1), "error channel data not found");
    EXPECT_EQ(fetch(300), "ok " + std::string(300, 'a'));
}
