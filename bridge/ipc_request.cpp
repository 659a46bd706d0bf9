/*
 * Turns page calls from both transports into a DecodedCall, and answers back into scheme responses
 * or callback scripts. A scheme request is read in two steps: the head sets `raw`, and
 * decode_ipc_body relies on it to choose between bytes and JSON, so the head must come first. A
 * posted message carries everything in one JSON envelope. What cannot be accepted ends at once,
 * with a response or with nothing, while unusable arguments are recorded in `args_error` and the
 * call is still returned. No state is kept between calls.
 */
#include "bridge/ipc_request.hpp"

#include "base/percent.hpp"
#include "bridge/command_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace orvane {

namespace {

// Folds only A to Z, so the result does not depend on the locale. The sizes are compared first
// because std::equal reads as many characters of `b` as `a` has.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto const lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t");
    // Blank text has to return here: substr throws when its start lies past the end, as npos
    // would.
    if (first == std::string_view::npos)
        return {};
    auto const last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A header value the page could have written as a JavaScript string that
// survives HTTP: visible ASCII, spaces and tabs.
bool is_plain_header_text(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto const byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
    });
}

// Accepts digits only, so a sign, a space or an empty text gives nothing. Leading zeros pass:
// "007" is 7. "4294967295" is the largest id; "4294967296" passes the digit check but from_chars
// reports it as out of range.
std::optional<std::uint32_t> parse_callback_id(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Reads the callback or error id header in the order the answers are
// checked: present, plain text, a decimal unsigned 32-bit number.
tl::expected<std::uint32_t, SchemeResponse> read_id_header(Headers const& headers, std::string_view header,
    std::string_view what)
{
    auto const value = find_header(headers, header);
    if (!value)
        return tl::unexpected(plain_text_response(500, "missing " + std::string(header) + " header"));
    if (!is_plain_header_text(*value))
        return tl::unexpected(plain_text_response(500, "Corvid " + std::string(what) + " header value must be a string"));
    // A header sent twice arrives here joined, for example as "5, 5": that is plain text but not a
    // number, so it gets the numeric-string answer.
    auto const id = parse_callback_id(*value);
    if (!id) {
        return tl::unexpected(
            plain_text_response(500, "Corvid " + std::string(what) + " header value must be a numeric string"));
    }
    return *id;
}

// Goes on every scheme response built here, refusals included. A page of another origin can read
// the answer only with the first header, and can see Corvid-Response only because the second one
// exposes it.
Headers cors_headers()
{
    return { { "Access-Control-Allow-Origin", "*" }, { "Access-Control-Expose-Headers", "Corvid-Response" } };
}

std::optional<std::uint32_t> json_callback_id(Json const& value)
{
    // A number written with a fraction, such as 5.0, is stored as floating point and is refused
    // even when its value is whole.
    if (!value.is_number_integer())
        return std::nullopt;
    // The range is checked on the 64-bit value before narrowing; cast first, 4294967296 would
    // become 0 and name a different callback.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
            ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>()))
            : std::nullopt;
    auto const number = value.get<std::int64_t>();
    if (number < 0 || number > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

}

std::optional<std::string> find_header(Headers const& headers, std::string_view name)
{
    std::optional<std::string> value;
    for (auto const& [key, field] : headers) {
        if (!equals_ignoring_case(key, name))
            continue;
        // Tests whether a field was seen, not whether it has text: an empty field followed by "b"
        // gives ", b".
        if (value)
            *value += ", " + field;
        else
            value = field;
    }
    return value;
}

SchemeResponse plain_text_response(int status, std::string text)
{
    SchemeResponse response;
    response.status = status;
    response.headers = cors_headers();
    response.headers.emplace_back("Content-Type", "text/plain");
    response.body = std::move(text);
    return response;
}

std::string command_from_ipc_uri(std::string_view uri)
{
    auto const scheme_end = uri.find("://");
    auto rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
    auto const slash = rest.find('/');
    if (slash == std::string_view::npos)
        return {};
    auto path = rest.substr(slash + 1);
    path = path.substr(0, path.find_first_of("?#"));
    return percent_decode(path);
}

tl::expected<DecodedCall, SchemeResponse> parse_ipc_request_head(SchemeRequest const& request)
{
    // A preflight does not carry the values of the Corvid headers, so it has to be answered before
    // they are looked for. It travels on the unexpected side because there is no call to go on
    // with.
    if (request.method == "OPTIONS") {
        SchemeResponse preflight;
        preflight.headers = cors_headers();
        preflight.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
        preflight.headers.emplace_back("Access-Control-Allow-Headers", "*");
        return tl::unexpected(std::move(preflight));
    }
    if (request.method != "POST")
        return tl::unexpected(plain_text_response(405, "only POST and OPTIONS are allowed"));

    DecodedCall call;
    auto key = find_header(request.headers, "Corvid-Invoke-Key");
    if (!key)
        return tl::unexpected(plain_text_response(500, "missing Corvid-Invoke-Key header"));
    call.invoke_key = std::move(*key);
    auto origin = find_header(request.headers, "Origin");
    if (!origin)
        return tl::unexpected(plain_text_response(500, "missing Origin header"));
    call.origin = std::move(*origin);
    // Both headers are checked for presence before either value is read, so a request with a
    // malformed callback id and no Corvid-Error header is told about the missing header.
    if (!find_header(request.headers, "Corvid-Callback"))
        return tl::unexpected(plain_text_response(500, "missing Corvid-Callback header"));
    if (!find_header(request.headers, "Corvid-Error"))
        return tl::unexpected(plain_text_response(500, "missing Corvid-Error header"));
    auto callback = read_id_header(request.headers, "Corvid-Callback", "callback");
    if (!callback)
        return tl::unexpected(std::move(callback.error()));
    auto error = read_id_header(request.headers, "Corvid-Error", "error");
    if (!error)
        return tl::unexpected(std::move(error.error()));
    call.callback = *callback;
    call.error = *error;

    auto const content_type = find_header(request.headers, "Content-Type").value_or("");
    // Drops parameters before comparing: "Application/JSON ; charset=utf-8" is taken as JSON. A
    // missing header leaves an empty media type, which is refused below.
    auto const media_type = trim(std::string_view(content_type).substr(0, content_type.find(';')));
    bool const json = equals_ignoring_case(media_type, "application/json");
    bool const bytes = equals_ignoring_case(media_type, "application/octet-stream");
    if (!json && !bytes)
        return tl::unexpected(plain_text_response(500, "unknown content type"));

    call.command = command_from_ipc_uri(request.uri);
    call.webview_label = request.webview_label;
    call.headers = request.headers;
    call.raw = bytes;
    return call;
}

// Never refuses the call: a fault ends up in `args_error` for the caller to answer later. Expects
// `raw` and `command` to be set already, since the fault texts name the command.
void decode_ipc_body(DecodedCall& call, std::string_view body)
{
    if (call.raw) {
        call.raw_body.assign(body.begin(), body.end());
        call.args = Json::object();
        return;
    }
    // An empty body keeps the default arguments, an empty object, as does a body of `null` further
    // down.
    if (body.empty())
        return;
    auto args = parse_json_strict_located(body);
    if (!args) {
        auto const& fault = args.error();
        // A key given twice inside one argument makes that argument invalid,
        // the way a value of the wrong type does; any other fault is the
        // body's.
        if (fault.duplicate_key && !fault.enclosing_keys.empty()) {
            // With the body {"a":{"x":1,"x":2}} the repeated key lies inside "a", so the outermost
            // enclosing key names the argument at fault. A key repeated at the top level has no
            // enclosing argument and is reported as a fault of the body.
            call.args_error = invalid_args_error(
                fault.enclosing_keys.front(), split_command_text(call.command).name, fault.message);
        } else {
            call.args_error = "invalid JSON body for command `" + call.command + "`: " + fault.message;
        }
    } else if (!args->is_null()) {
        call.args = std::move(*args);
    }
}

SchemeResponse body_too_large_response()
{
    return plain_text_response(500, "request body too large");
}

tl::expected<DecodedCall, SchemeResponse> parse_ipc_request(SchemeRequest const& request)
{
    auto call = parse_ipc_request_head(request);
    if (!call)
        return call;
    // Checked after the head, so a bad header is reported even when the body is too large as well.
    // A body of exactly max_ipc_body bytes still passes.
    if (request.body.size() > max_ipc_body)
        return tl::unexpected(body_too_large_response());
    decode_ipc_body(*call, request.body);
    return call;
}

// A failed call also gets status 200; the page tells the two apart by Corvid-Response. The content
// type follows the kind of body held, not whether the call succeeded.
SchemeResponse encode_ipc_answer(IpcAnswer const& answer)
{
    SchemeResponse response;
    response.status = 200;
    response.headers = cors_headers();
    response.headers.emplace_back("Corvid-Response", answer.kind == IpcAnswer::Kind::Ok ? "ok" : "error");
    if (auto const* bytes = std::get_if<std::vector<std::uint8_t>>(&answer.body)) {
        response.headers.emplace_back("Content-Type", "application/octet-stream");
        response.body.assign(bytes->begin(), bytes->end());
        return response;
    }
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = to_json_text(std::get<Json>(answer.body));
    return response;
}

std::optional<DecodedCall> parse_ipc_message(ScriptMessage const& message)
{
    if (message.body.size() > max_ipc_message)
        return std::nullopt;
    auto envelope = parse_json_strict(message.body);
    if (!envelope || !envelope->is_object())
        return std::nullopt;
    auto const callback = envelope->find("callback");
    auto const error = envelope->find("error");
    if (callback == envelope->end() || error == envelope->end())
        return std::nullopt;
    // The ids are settled before anything else is judged: without them there is no callback to
    // answer, while later faults can be reported through `args_error`.
    auto const callback_id = json_callback_id(*callback);
    auto const error_id = json_callback_id(*error);
    if (!callback_id || !error_id)
        return std::nullopt;

    DecodedCall call;
    call.callback = *callback_id;
    call.error = *error_id;
    // The page address stands in only when no frame origin was reported.
    call.origin = message.frame_origin.empty() ? message.page_uri : message.frame_origin;
    call.webview_label = message.webview_label;
    // A missing or non-string key does not drop the message here; the field keeps its default, and
    // the key check decides.
    if (auto key = envelope->find("__CORVID_INVOKE_KEY__"); key != envelope->end() && key->is_string())
        call.invoke_key = key->get<std::string>();

    auto const cmd = envelope->find("cmd");
    if (cmd == envelope->end() || !cmd->is_string()) {
        call.args_error = "invalid message: `cmd` must be a string";
        return call;
    }
    call.command = cmd->get<std::string>();
    if (auto payload = envelope->find("payload"); payload != envelope->end() && !payload->is_null())
        call.args = std::move(*payload);
    auto const options = envelope->find("options");
    if (options == envelope->end() || !options->is_object())
        return call;
    auto const headers = options->find("headers");
    if (headers == options->end() || headers->is_null())
        return call;
    if (!headers->is_object()) {
        call.args_error = "invalid message: `options.headers` must be an object";
        return call;
    }
    // Stops at the first value that is not a string; headers read before it stay in the call next
    // to the error.
    for (auto const& [name, value] : headers->items()) {
        if (!value.is_string()) {
            call.args_error = "invalid message: header `" + name + "` must be a string";
            return call;
        }
        call.headers.emplace_back(name, value.get<std::string>());
    }
    return call;
}

std::string run_callback_script(std::uint32_t id, Json const& value)
{
    return "window.__CORVID_INTERNALS__.runCallback(" + std::to_string(id) + ", " + to_js_literal(value) + ");";
}

// The script does not carry the answer's kind, so the caller must pass the id that fits it. Bytes
// are written as an array of numbers, {1, 2} as [1,2], and wrapped so that the callback receives
// an ArrayBuffer. This takes up to four characters per byte.
std::string run_callback_script(std::uint32_t id, IpcAnswer const& answer)
{
    if (auto const* bytes = std::get_if<std::vector<std::uint8_t>>(&answer.body)) {
        return "window.__CORVID_INTERNALS__.runCallback(" + std::to_string(id) + ", new Uint8Array("
            + to_js_literal(Json(*bytes)) + ").buffer);";
    }
    return run_callback_script(id, std::get<Json>(answer.body));
}

}
