#pragma once

#include "base/json.hpp"
#include "framework/ipc.hpp"
#include "framework/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace orvane {

// Bodies above this size are refused unread. Page calls carry small argument
// objects (a notification with its texts is a few kilobytes); nothing a page
// sends legitimately comes near.
inline constexpr std::size_t max_ipc_body = 1024 * 1024;

// The longest call text the message path decodes, in bytes: the page's relay
// passes at most max_ipc_body UTF-16 code units, which UTF-8 makes up to
// three times as many bytes.
inline constexpr std::size_t max_ipc_message = 3 * max_ipc_body;

// One page call as either transport decoded it, before the invoke key and
// the access check ran.
struct DecodedCall {
    std::string invoke_key;
    std::string command;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    Json args = Json::object();
    std::vector<std::uint8_t> raw_body;
    bool raw = false;
    // The address the call is judged by: the calling frame's own origin
    // wherever the engine reports it.
    std::string origin;
    std::string webview_label;
    Headers headers;
    // Set when the arguments could not be decoded; answered as a failure,
    // but only after the key and the access check passed.
    std::optional<std::string> args_error;
};

// Header value by case-insensitive name; repeated fields are joined with
// ", " as HTTP combines them.
std::optional<std::string> find_header(Headers const& headers, std::string_view name);

// Decodes what a request on the custom scheme says without its body: method,
// headers and address. The unexpected side is the answer the request gets
// instead of a call: the 405 and 500 plain-text answers, and the empty 200
// answer to an OPTIONS preflight. The call's `raw` says how to decode the
// body.
tl::expected<DecodedCall, SchemeResponse> parse_ipc_request_head(SchemeRequest const& request);

// Decodes the body of a call into its arguments (or its argument error).
void decode_ipc_body(DecodedCall& call, std::string_view body);

// The answer to a body larger than max_ipc_body.
SchemeResponse body_too_large_response();

// Both of the above, for a request whose body is at hand.
tl::expected<DecodedCall, SchemeResponse> parse_ipc_request(SchemeRequest const& request);

// The command name from the request address: the path after the authority,
// percent-decoded.
std::string command_from_ipc_uri(std::string_view uri);

// The answer to a decoded call on the custom scheme.
SchemeResponse encode_ipc_answer(IpcAnswer const& answer);

SchemeResponse plain_text_response(int status, std::string text);

// A call posted as a message (window.ipc.postMessage). Empty when the
// envelope cannot be read far enough to answer (no callback ids): such a
// message cannot be answered and is dropped.
std::optional<DecodedCall> parse_ipc_message(ScriptMessage const& message);

// The script that hands an answer to the page callback `id`. Every value is
// JSON-encoded for JavaScript, so no text can break out of the call.
std::string run_callback_script(std::uint32_t id, IpcAnswer const& answer);
std::string run_callback_script(std::uint32_t id, Json const& value);

}
