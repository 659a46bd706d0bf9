/*
 * Exercises both ways a page call comes in, as a scheme request and as a script message, and both
 * ways an answer goes back, as a scheme response and as a script to run in the page. Most request
 * tests start from good_request, change one thing and look at the outcome. Two kinds of failure
 * are kept apart: a refused request gives no call but a ready response, while bad arguments still
 * give a call, with the reason in args_error. The last tests check how values are written into
 * page scripts.
 */
#include "bridge/ipc_request.hpp"

#include "bridge/scripts.hpp"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// A request that parses as it stands, so a case that spoils one part of it fails for that part
// alone. The error id is the largest 32-bit value, which makes each use of this request a check of
// the upper bound too.
SchemeRequest good_request()
{
    SchemeRequest r;
    r.method = "POST";
    r.uri = "ipc://localhost/plugin%3Anotification%7Cnotify";
    r.headers = { { "Origin", "https://app.orvane.fr" }, { "Corvid-Callback", "1" }, { "Corvid-Error", "4294967295" },
        { "Corvid-Invoke-Key", "key" }, { "Content-Type", "application/json" } };
    r.body = R"({"options":{"title":"hi"}})";
    r.webview_label = "main";
    return r;
}

// Compares names exactly, letter case included, so it removes just the spelling used in
// good_request. Dropping a name that is not there changes nothing.
void drop_header(SchemeRequest& r, std::string_view name)
{
    std::erase_if(r.headers, [&](auto const& h) { return h.first == name; });
}

// Removes the old entry first, because a header that appears twice is a case of its own below. The
// new entry goes to the end of the list.
void set_header(SchemeRequest& r, std::string_view name, std::string value)
{
    drop_header(r, name);
    r.headers.emplace_back(std::string(name), std::move(value));
}

}

TEST(IpcRequest, RefusedRequestsGetTheirPlainTextAnswer)
{
    using Mutation = std::function<void(SchemeRequest&)>;
    // One way to spoil a good request and the complete refusal expected for it; the first field is
    // printed when a case fails.
    struct Case {
        std::string_view what;
        Mutation mutate;
        int status;
        std::string_view text;
    };
    // The order of the checks shows where two things are wrong at once: with no headers at all the
    // invoke key is reported, and with both ids gone the callback is. Ids must be decimal and fit
    // 32 bits, so 4294967296 is refused although 4294967295 passes. A value with a control
    // character or a byte outside ASCII is "not a string", while readable text that is no number
    // is "not numeric". The repeated callback is added in lower case, so it counts as the same
    // header whatever its letter case.
    Case const cases[] = {
        { "GET", [](auto& r) { r.method = "GET"; }, 405, "only POST and OPTIONS are allowed" },
        { "PUT", [](auto& r) { r.method = "PUT"; }, 405, "only POST and OPTIONS are allowed" },
        { "lower-case post", [](auto& r) { r.method = "post"; }, 405, "only POST and OPTIONS are allowed" },
        { "no key", [](auto& r) { drop_header(r, "Corvid-Invoke-Key"); }, 500, "missing Corvid-Invoke-Key header" },
        { "no origin", [](auto& r) { drop_header(r, "Origin"); }, 500, "missing Origin header" },
        { "no callback", [](auto& r) { drop_header(r, "Corvid-Callback"); }, 500, "missing Corvid-Callback header" },
        { "no error", [](auto& r) { drop_header(r, "Corvid-Error"); }, 500, "missing Corvid-Error header" },
        { "neither id", [](auto& r) { drop_header(r, "Corvid-Callback"); drop_header(r, "Corvid-Error"); }, 500,
            "missing Corvid-Callback header" },
        { "key checked first", [](auto& r) { r.headers.clear(); }, 500, "missing Corvid-Invoke-Key header" },
        { "callback not text", [](auto& r) { set_header(r, "Corvid-Callback", "1\xff"); }, 500,
            "Corvid callback header value must be a string" },
        { "callback control", [](auto& r) { set_header(r, "Corvid-Callback", std::string("1\0", 2)); }, 500,
            "Corvid callback header value must be a string" },
        { "callback word", [](auto& r) { set_header(r, "Corvid-Callback", "one"); }, 500,
            "Corvid callback header value must be a numeric string" },
        { "callback negative", [](auto& r) { set_header(r, "Corvid-Callback", "-1"); }, 500,
            "Corvid callback header value must be a numeric string" },
        { "callback too big", [](auto& r) { set_header(r, "Corvid-Callback", "4294967296"); }, 500,
            "Corvid callback header value must be a numeric string" },
        { "callback empty", [](auto& r) { set_header(r, "Corvid-Callback", ""); }, 500,
            "Corvid callback header value must be a numeric string" },
        { "callback float", [](auto& r) { set_header(r, "Corvid-Callback", "1.5"); }, 500,
            "Corvid callback header value must be a numeric string" },
        { "callback repeated", [](auto& r) { r.headers.emplace_back("corvid-callback", "2"); }, 500,
            "Corvid callback header value must be a numeric string" },
        { "error not text", [](auto& r) { set_header(r, "Corvid-Error", "\x80"); }, 500,
            "Corvid error header value must be a string" },
        { "error word", [](auto& r) { set_header(r, "Corvid-Error", "0x10"); }, 500,
            "Corvid error header value must be a numeric string" },
        { "no content type", [](auto& r) { drop_header(r, "Content-Type"); }, 500, "unknown content type" },
        { "text content", [](auto& r) { set_header(r, "Content-Type", "text/plain"); }, 500, "unknown content type" },
        { "form content", [](auto& r) { set_header(r, "Content-Type", "application/x-www-form-urlencoded"); }, 500,
            "unknown content type" },
        { "64 MB body", [](auto& r) { r.body.assign(64u << 20, ' '); }, 500, "request body too large" },
    };
    for (auto const& c : cases) {
        // A fresh copy for each case, since the mutations would otherwise pile up and a later case
        // could be refused for an earlier reason.
        auto request = good_request();
        c.mutate(request);
        auto const parsed = parse_ipc_request(request);
        // Stops at the first request that is let through, because error() below has no meaning on
        // a success.
        ASSERT_FALSE(parsed) << c.what;
        // The error is itself a scheme response with status, body and headers, so it can be sent
        // back as it is. The allow-origin header is expected on refusals as well, otherwise a page
        // of another origin could not read the reason.
        EXPECT_EQ(parsed.error().status, c.status) << c.what;
        EXPECT_EQ(parsed.error().body, c.text) << c.what;
        EXPECT_EQ(find_header(parsed.error().headers, "Content-Type"), "text/plain") << c.what;
        EXPECT_EQ(find_header(parsed.error().headers, "Access-Control-Allow-Origin"), "*") << c.what;
    }
}

TEST(IpcRequest, PreflightRunsNothing)
{
    auto request = good_request();
    request.method = "OPTIONS";
    // A browser's preflight does not carry the values of the custom headers. With none left, the
    // method has to be looked at before the key, or this would end as the 500 for a missing invoke
    // key.
    request.headers.clear();
    auto const parsed = parse_ipc_request(request);
    ASSERT_FALSE(parsed);
    // The preflight comes back on the error side even though its status is 200: there is no call
    // to run, just a response to send.
    EXPECT_EQ(parsed.error().status, 200);
    EXPECT_EQ(parsed.error().body, "");
    EXPECT_EQ(find_header(parsed.error().headers, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(find_header(parsed.error().headers, "Access-Control-Allow-Methods"), "POST, OPTIONS");
}

TEST(IpcRequest, DecodesTheCall)
{
    auto request = good_request();
    // An extra header must survive into the call, and the lookup further down finds it as x-extra,
    // so find_header ignores letter case.
    request.headers.emplace_back("X-Extra", "1");
    auto const parsed = parse_ipc_request(request);
    ASSERT_TRUE(parsed) << parsed.error().body;
    EXPECT_EQ(parsed->command, "plugin:notification|notify");
    EXPECT_EQ(parsed->callback, 1u);
    // 4294967295 is 2^32 - 1; it has to come through unchanged rather than wrap or turn negative.
    EXPECT_EQ(parsed->error, 4294967295u);
    EXPECT_EQ(parsed->invoke_key, "key");
    EXPECT_EQ(parsed->origin, "https://app.orvane.fr");
    EXPECT_EQ(parsed->args, Json::parse(R"({"options":{"title":"hi"}})"));
    EXPECT_FALSE(parsed->args_error);
    EXPECT_EQ(find_header(parsed->headers, "x-extra"), "1");

    // One body with its content type, and either the arguments or the error it should give. With
    // both views empty, the loop checks just that there is no args error.
    struct Body {
        std::string_view content_type;
        std::string body;
        std::string_view args;      // expected JSON, or empty
        std::string_view error;     // part of the args error, or empty
    };
    // An empty body and null both count as no arguments and give {}. The content type is matched
    // without regard to letter case or parameters. A duplicate key at the top level is blamed on
    // the whole body and the full command, while one deeper down is blamed on the argument that
    // holds it and on the short name, here `options` and `notify`. The 200 nested arrays are
    // well-formed JSON and fail for their depth alone. The byte strings that contain a zero are
    // given a length, since a plain literal would end there.
    Body const bodies[] = {
        { "application/json", "", "{}", "" },
        { "application/json", "null", "{}", "" },
        { "Application/JSON; charset=utf-8", R"({"a":1})", R"({"a":1})", "" },
        { "application/json", R"({"a":1,"a":2})", "", "invalid JSON body for command `plugin:notification|notify`: duplicate key `a`" },
        { "application/json", R"({"options":{"x":[{"id":1,"id":2}]}})", "", "invalid args `options` for command `notify`: duplicate key `id`" },
        { "application/json", "{", "", "invalid JSON body for command `plugin:notification|notify`" },
        { "application/json", R"({"a":1} x)", "", "invalid JSON body" },
        { "application/json", std::string(200, '[') + std::string(200, ']'), "", "nesting deeper" },
        { "application/json", "\"\xff\"", "", "invalid JSON body" },
        { "application/json", "1e999", "", "invalid JSON body" },
        { "application/octet-stream", std::string("\x00\x01\xff", 3), "{}", "" },
    };
    for (auto const& b : bodies) {
        auto r = good_request();
        set_header(r, "Content-Type", std::string(b.content_type));
        r.body = b.body;
        auto const call = parse_ipc_request(r);
        // Bad JSON must not refuse the request: the call still comes out, so its ids are at hand
        // for reporting the error.
        ASSERT_TRUE(call) << b.body;
        if (!b.args.empty()) {
            EXPECT_EQ(call->args, Json::parse(b.args)) << b.body;
        }
        if (b.error.empty()) {
            EXPECT_FALSE(call->args_error) << b.body;
        } else {
            // A missing error is read as an empty text, in which the expected part is not found,
            // so the check fails with "(none)" instead of throwing on an empty optional.
            EXPECT_NE(call->args_error.value_or("").find(b.error), std::string::npos)
                << b.body << ": " << call->args_error.value_or("(none)");
        }
        // Raw bytes bypass JSON: they arrive unchanged in raw_body, the raw flag is set, and args
        // stays an empty object.
        if (b.content_type == "application/octet-stream") {
            EXPECT_TRUE(call->raw);
            EXPECT_EQ(call->raw_body, (std::vector<std::uint8_t> { 0, 1, 255 }));
        }
    }
}

// Both address forms, a scheme of its own and an http host, give the same command. The query and
// fragment are cut off, and %2F is decoded inside the command, so a%2Fb?q#f gives a/b. Escapes
// that are not two hex digits, such as %zz or a trailing %4, stay as they are, and an address with
// no path gives an empty command.
TEST(IpcRequest, CommandFromTheAddress)
{
    struct Case {
        std::string_view uri;
        std::string_view command;
    };
    Case const cases[] = {
        { "ipc://localhost/plugin%3Anotification%7Cnotify", "plugin:notification|notify" },
        { "http://ipc.localhost/plugin%3Anotification%7Cnotify", "plugin:notification|notify" },
        { "ipc://localhost/plugin:notification|notify", "plugin:notification|notify" },
        { "ipc://localhost/a%2Fb?q#f", "a/b" },
        { "ipc://localhost/%zz%4", "%zz%4" },
        { "ipc://localhost/", "" },
        { "ipc://localhost", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(command_from_ipc_uri(c.uri), c.command) << c.uri;
}

// A failed command is still answered with status 200; the Corvid-Response header is what tells ok
// from error. That header must also be listed as exposed, since script of another origin cannot
// read it otherwise.
TEST(IpcAnswer, EncodesResultsErrorsAndBytes)
{
    auto const ok = encode_ipc_answer(IpcAnswer { IpcAnswer::Kind::Ok, Json { { "a", 1 } } });
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"a":1})");
    EXPECT_EQ(find_header(ok.headers, "Corvid-Response"), "ok");
    EXPECT_EQ(find_header(ok.headers, "Content-Type"), "application/json");
    EXPECT_EQ(find_header(ok.headers, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(find_header(ok.headers, "Access-Control-Expose-Headers"), "Corvid-Response");

    auto const error = encode_ipc_answer(IpcAnswer { IpcAnswer::Kind::Error, Json("Command x not found") });
    EXPECT_EQ(error.status, 200);
    // The error text is sent as JSON, so its quotes are part of the body.
    EXPECT_EQ(error.body, R"("Command x not found")");
    EXPECT_EQ(find_header(error.headers, "Corvid-Response"), "error");

    auto const bytes = encode_ipc_answer(IpcAnswer { IpcAnswer::Kind::Ok, std::vector<std::uint8_t> { 0, 255 } });
    // Bytes go out as they are, not as a JSON array. The length is given because the expected text
    // starts with a zero byte.
    EXPECT_EQ(bytes.body, std::string("\x00\xff", 2));
    EXPECT_EQ(find_header(bytes.headers, "Content-Type"), "application/octet-stream");
}

// A script message carries in one JSON text what a scheme request spreads over address, headers
// and body, and has to end up as the same kind of call. The null payload becomes {}, the headers
// come from options.headers, and the origin is the address of the page that sent the message, not
// a field of the envelope.
TEST(IpcMessage, ReadsTheEnvelope)
{
    ScriptMessage m;
    m.page_uri = "https://app.orvane.fr/";
    m.webview_label = "main";
    m.body = R"({"cmd":"plugin:__CORVID_CHANNEL__|fetch","callback":0,"error":4294967295,"payload":null,)"
             R"("options":{"headers":{"Corvid-Channel-Id":"9"},"customProtocolIpcBlocked":true},"__CORVID_INVOKE_KEY__":"k"})";
    auto call = parse_ipc_message(m);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "plugin:__CORVID_CHANNEL__|fetch");
    EXPECT_EQ(call->callback, 0u);
    EXPECT_EQ(call->error, 4294967295u);
    EXPECT_EQ(call->args, Json::object());
    EXPECT_EQ(call->invoke_key, "k");
    EXPECT_EQ(call->origin, "https://app.orvane.fr/");
    EXPECT_EQ(find_header(call->headers, "corvid-channel-id"), "9");

    struct Case {
        std::string body;
        std::string_view error;
    };
    // A field of the wrong type does not lose the call: parsing succeeds and args_error says which
    // field was wrong. For a header, the message gives its name.
    Case const cases[] = {
        { R"({"cmd":5,"callback":1,"error":2})", "invalid message: `cmd` must be a string" },
        { R"({"cmd":"c","callback":1,"error":2,"options":{"headers":[1]}})",
            "invalid message: `options.headers` must be an object" },
        { R"({"cmd":"c","callback":1,"error":2,"options":{"headers":{"a":1}}})",
            "invalid message: header `a` must be a string" },
    };
    for (auto const& c : cases) {
        m.body = c.body;
        auto const decoded = parse_ipc_message(m);
        ASSERT_TRUE(decoded) << c.body;
        EXPECT_EQ(decoded->args_error.value_or(""), c.error) << c.body;
    }
    // One byte over the limit gives no call at all, unlike the malformed envelopes above.
    m.body = std::string(max_ipc_body + 1, ' ');
    EXPECT_FALSE(parse_ipc_message(m));
}

TEST(PageScripts, HostileTextCannotBreakOutOfTheCall)
{
    // Joins the pieces that could end a literal in different places: a double quote with a closing
    // parenthesis, a closing script tag, the U+2028 and U+2029 separators, a backslash, a single
    // quote, a backtick with ${, and finally a byte that is not valid UTF-8.
    std::string const hostile = "\"); alert(1); (\"</script><script>x\u2028\u2029\\'`${x}\xff";
    auto const script = run_callback_script(42, Json(hostile));
    std::string const prefix = "window.__CORVID_INTERNALS__.runCallback(42, ";
    ASSERT_TRUE(script.starts_with(prefix)) << script;
    ASSERT_TRUE(script.ends_with(");")) << script;
    // Cuts off the prefix and the two characters of ");", which leaves just the argument.
    auto const literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
    // The argument is one JSON string literal with nothing raw that could end
    // a script element or a line.
    auto const parsed = parse_json_strict(literal);
    ASSERT_TRUE(parsed) << literal;
    ASSERT_TRUE(parsed->is_string());
    // Compares 20 bytes, up to "</sc", which covers the quotes and the start of the tag. The whole
    // text cannot come back unchanged, since its last byte has no place in valid UTF-8.
    EXPECT_EQ(parsed->get<std::string>().substr(0, 20), hostile.substr(0, 20));
    EXPECT_EQ(literal.find('<'), std::string::npos);
    EXPECT_EQ(literal.find("\u2028"), std::string::npos);
    EXPECT_EQ(literal.find("\u2029"), std::string::npos);
    EXPECT_EQ(literal.find('\n'), std::string::npos);

    auto const bytes = run_callback_script(1, IpcAnswer { IpcAnswer::Kind::Ok, std::vector<std::uint8_t> { 1, 2 } });
    // Bytes reach the callback as an ArrayBuffer, built in the script from a list of numbers,
    // rather than as a JSON value.
    EXPECT_EQ(bytes, "window.__CORVID_INTERNALS__.runCallback(1, new Uint8Array([1,2]).buffer);");
}

TEST(PageScripts, ValuesAreSplicedAsLiteralsAndTheKeyOnlyIntoTheTransport)
{
    BridgeScriptValues values;
    values.window_label = "main\"</script>";
    values.webview_label = "main";
    // The key holds quotes, angle brackets and an ampersand on purpose. The checks therefore look
    // for its to_js_literal form, the form in which it is spliced.
    values.invoke_key = "K<>&ey\"1234567890abc";
    values.local_form = LocalForm::CustomScheme;
    auto const scripts = bridge_scripts(values);
    ASSERT_EQ(scripts.size(), 3u);
    auto const key_literal = to_js_literal(Json(values.invoke_key));
    EXPECT_EQ(scripts[0].find(key_literal), std::string::npos);
    EXPECT_NE(scripts[1].find("const INVOKE_KEY = " + key_literal + ";"), std::string::npos);
    EXPECT_EQ(scripts[2].find(key_literal), std::string::npos);
    EXPECT_NE(scripts[0].find("label: " + to_js_literal(Json(values.window_label))), std::string::npos);
    // The window label contains this tag too, so finding it here would mean the label was copied
    // in without escaping.
    EXPECT_EQ(scripts[0].find("</script>"), std::string::npos);
    // No text with this prefix may be left in a finished script; it would be a placeholder that
    // received no value.
    for (auto const& script : scripts)
        EXPECT_EQ(script.find("ORVANE_"), std::string::npos);
    EXPECT_NE(scripts[1].find("const SCHEME_FORM = \"scheme\";"), std::string::npos);
    EXPECT_NE(scripts[1].find("if (false) {"), std::string::npos);

    // A token is replaced where it stands as a whole identifier. Letters, '_' and '$' beside it
    // make it part of a longer name, so AB, _A, A_ and $A stay, while the dot ends a name and A.A
    // becomes 1.1.
    EXPECT_EQ(substitute_tokens("A AB _A A_ A.A $A", { { "A", "1" } }), "1 AB _A A_ 1.1 $A");
}
