/*
 * Prepares the scripts injected into a page by replacing placeholder tokens in the embedded
 * sources. Each value is first encoded as a JavaScript literal, quotes included, so a token must
 * stand where the script expects an expression. The result holds the internals, core and drag
 * scripts in that order, the last one unchanged.
 */
#include "bridge/scripts.hpp"

#include "base/json.hpp"
#include "embedded/bridge_core_script.hpp"
#include "embedded/bridge_drag_script.hpp"
#include "embedded/bridge_internals_script.hpp"

namespace orvane {

namespace {

bool is_identifier_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

}

// Works in one pass and never scans inserted text again, so a label that happens to spell a token
// stays as it is. Tokens must not be empty, because a match has to move `i` forward.
std::string substitute_tokens(std::string_view source,
    std::vector<std::pair<std::string_view, std::string>> const& values)
{
    std::string out;
    out.reserve(source.size() + 256);
    std::size_t i = 0;
    while (i < source.size()) {
        // Only whole words match: ORVANE_PATH_SEP is left alone inside MY_ORVANE_PATH_SEP and
        // ORVANE_PATH_SEPS.
        bool const at_word_start = i == 0 || !is_identifier_char(source[i - 1]);
        bool replaced = false;
        if (at_word_start) {
            for (auto const& [token, text] : values) {
                auto const end = i + token.size();
                // Near the end substr returns a shorter piece that cannot match, so source[end] is
                // read only within range.
                if (source.substr(i, token.size()) == token
                    && (end == source.size() || !is_identifier_char(source[end]))) {
                    out += text;
                    i = end;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += source[i++];
    }
    return out;
}

std::vector<std::string> bridge_scripts(BridgeScriptValues const& values)
{
    auto const literal = [](Json const& value) { return to_js_literal(value); };
    std::string const internals = substitute_tokens(embedded::bridge_internals_script,
        {
            { "ORVANE_WINDOW_LABEL", literal(values.window_label) },
            { "ORVANE_WEBVIEW_LABEL", literal(values.webview_label) },
        });
    bool const windows = values.local_form == LocalForm::HttpHost;
    std::string const core = substitute_tokens(embedded::bridge_core_script,
        {
            { "ORVANE_FREEZE_PROTOTYPE", literal(values.freeze_prototype) },
            { "ORVANE_INVOKE_KEY", literal(values.invoke_key) },
            { "ORVANE_SCHEME_FORM", literal(windows ? "host" : "scheme") },
            { "ORVANE_MESSAGE_HANDLER", literal(values.message_handler) },
            { "ORVANE_PATH_SEP", literal(windows ? "\\" : "/") },
            { "ORVANE_PATH_DELIMITER", literal(windows ? ";" : ":") },
        });
    return { internals, core, std::string(embedded::bridge_drag_script) };
}

}
