/*
 * Parses JSON by feeding nlohmann's event parser into a handler that builds the value and stops
 * the parse by returning false. The handler checks depth and duplicate keys before the base class
 * sees an event. The located parse turns a stop into a JsonFault, and the plain parse passes on
 * just its message. Writing goes through compact text first, which a second pass then escapes for
 * scripts.
 */
#include "base/json.hpp"

#include <set>
#include <string>
#include <vector>

namespace orvane {

namespace {

// A DOM-building SAX handler that refuses duplicate keys and deep nesting.
class StrictSax : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    // The false makes the base class report its own errors by return value instead of throwing.
    StrictSax(Json& result, std::size_t max_depth)
        : json_sax_dom_parser(result, false)
        , m_max_depth(max_depth)
    {
    }

    // The parser is a template over the handler's type, so these non-virtual methods hide the
    // base's and are the ones called.
    bool start_object(std::size_t elements)
    {
        if (!enter())
            return false;
        m_keys.emplace_back();
        m_last_keys.emplace_back();
        return json_sax_dom_parser::start_object(elements);
    }
    bool end_object()
    {
        m_keys.pop_back();
        m_last_keys.pop_back();
        --m_depth;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t elements)
    {
        // Arrays count towards the depth but push no key set, so m_keys.back() in key() belongs to
        // the innermost open object.
        if (!enter())
            return false;
        return json_sax_dom_parser::start_array(elements);
    }
    bool end_array()
    {
        --m_depth;
        return json_sax_dom_parser::end_array();
    }
    bool key(std::string& name)
    {
        if (!m_keys.back().insert(name).second) {
            m_error = "duplicate key `" + name + "`";
            m_duplicate = true;
            // The last entry belongs to the object holding the duplicate, so it is left out:
            // {"a":[{"b":1,"b":2}]} has ["a","b"] here and gives ["a"].
            m_enclosing.assign(m_last_keys.begin(), m_last_keys.end() - 1);
            return false;
        }
        m_last_keys.back() = name;
        return json_sax_dom_parser::key(name);
    }
    bool parse_error(std::size_t position, std::string const& token, nlohmann::detail::exception const& ex)
    {
        if (m_error.empty())
            m_error = ex.what();
        (void)position;
        (void)token;
        return false;
    }

    std::string const& error() const { return m_error; }
    bool duplicate() const { return m_duplicate; }
    std::vector<std::string>& enclosing() { return m_enclosing; }

private:
    bool enter()
    {
        // With a limit of 128, the 128th nested container is accepted and the 129th stops the
        // parse.
        if (++m_depth > m_max_depth) {
            m_error = "nesting deeper than " + std::to_string(m_max_depth) + " levels";
            return false;
        }
        return true;
    }

    std::size_t m_max_depth;
    std::size_t m_depth = 0;
    std::vector<std::set<std::string>> m_keys;
    // The key being read in each open object, outermost first.
    std::vector<std::string> m_last_keys;
    std::string m_error;
    bool m_duplicate = false;
    std::vector<std::string> m_enclosing;
};

}

tl::expected<Json, JsonFault> parse_json_strict_located(std::string_view text, JsonLimits limits)
{
    Json result;
    StrictSax sax(result, limits.max_depth);
    bool const ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    if (!ok) {
        return tl::unexpected(JsonFault {
            sax.error().empty() ? "invalid JSON" : sax.error(), sax.duplicate(), std::move(sax.enclosing()) });
    }
    return result;
}

Result<Json> parse_json_strict(std::string_view text, JsonLimits limits)
{
    auto parsed = parse_json_strict_located(text, limits);
    if (!parsed)
        return make_error(std::move(parsed.error().message));
    return std::move(*parsed);
}

std::string to_json_text(Json const& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_js_literal(Json const& value)
{
    std::string const text = to_json_text(value);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size()
            && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // The separators take three bytes, E2 80 A8 or E2 80 A9; two are skipped here and the
            // loop's ++i passes the first.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}
