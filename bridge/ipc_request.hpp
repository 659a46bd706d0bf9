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

// Bodies above this size are refused before they are decoded. Page calls
// carry small argument objects; nothing a page sends legitimately comes near.
inline constexpr std::size_t max_ipc_body = 16 * 1024 * 1024;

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

// Decodes a request on the custom scheme. The unexpected side is the answer
// the request gets instead of a call: the 405 and 500 plain-text answers,
// and the empty 200 answer to an OPTIONS preflight.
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
