// Page calls as the platform hands them over. Input in HTTP-like form:
//   "METHOD address\nName: value\n...\n\nbody"  a request on the custom scheme
//   "M<frame origin>\n<page address>\n<text>"   a message-form call
#include "bridge/ipc_request.hpp"
#include "input.hpp"

namespace {

using namespace orvane;

// Each decoded call goes through both answer paths: encoded as a response and wrapped as callback
// scripts. A call with args_error is answered as an Error, and a raw call answers with its own raw
// bytes instead of its args.
void check_call(DecodedCall const& call)
{
    IpcAnswer answer;
    answer.kind = call.args_error ? IpcAnswer::Kind::Error : IpcAnswer::Kind::Ok;
    if (call.raw)
        answer.body = call.raw_body;
    else
        answer.body = call.args;
    (void)encode_ipc_answer(answer);
    (void)run_callback_script(call.error, answer);
    // The script must not contain "</script", because an HTML parser ends a script element at that
    // text even inside a JavaScript string.
    auto const script = run_callback_script(call.callback, call.args);
    if (script.find("</script") != std::string::npos)
        fuzz::broken("a callback script can end a script element");
}

}

// A leading 'M' selects the message form; all other input, empty input included, is read as a
// scheme request.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const text = fuzz::as_text(data, size);
    if (!text.empty() && text.front() == 'M') {
        auto const lines = fuzz::split(text.substr(1), '\n');
        ScriptMessage message;
        message.frame_origin = std::string(lines[0]);
        message.page_uri = lines.size() > 1 ? std::string(lines[1]) : "https://app.orvane.fr/";
        // The offset counts the 'M' and two newlines, hence the 3: for "Ma\nb\nhi" it is 1 + 1 + 3
        // = 5, where "hi" starts. Cutting from the text keeps newlines inside the body; with fewer
        // than three lines the body is empty.
        auto const body_at = lines.size() > 2 ? lines[0].size() + lines[1].size() + 3 : text.size();
        message.body = std::string(text.substr(std::min(body_at, text.size())));
        // The parity of the origin's length picks the flag, so the input reaches both values
        // without spending a byte on it.
        message.main_frame = message.frame_origin.size() % 2 == 0;
        message.webview_label = "main";
        if (auto call = parse_ipc_message(message))
            check_call(*call);
        return 0;
    }
    SchemeRequest request;
    request.page_uri = "https://app.orvane.fr/";
    request.webview_label = "main";
    auto const head_end = text.find("\n\n");
    // Without a blank line head_end is npos, so the whole text is the head and the body stays
    // unset.
    auto const head = text.substr(0, head_end);
    if (head_end != std::string_view::npos)
        request.body = std::string(text.substr(head_end + 2));
    auto const lines = fuzz::split(head, '\n');
    auto const space = lines[0].find(' ');
    request.method = std::string(lines[0].substr(0, space));
    if (space != std::string_view::npos)
        request.uri = std::string(lines[0].substr(space + 1));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto const colon = lines[i].find(':');
        auto const name = lines[i].substr(0, colon);
        // A line without a colon becomes a header whose name is the whole line and whose value is
        // empty. Only one leading space is dropped, so "A:  b" keeps " b".
        auto value = colon == std::string_view::npos ? std::string_view() : lines[i].substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        request.headers.emplace_back(std::string(name), std::string(value));
    }
    (void)command_from_ipc_uri(request.uri);
    (void)find_header(request.headers, "corvid-callback");
    auto decoded = parse_ipc_request(request);
    if (decoded) {
        // A refusal is an accepted outcome, but only with status 200, 405 or 500.
        check_call(*decoded);
    } else if (decoded.error().status != 200 && decoded.error().status != 405 && decoded.error().status != 500) {
        fuzz::broken("a refusal with an unexpected status");
    }
    return 0;
}
