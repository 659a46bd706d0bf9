/*
 * Escapes text for XML in a single pass that reads the input byte by byte and only appends to the
 * output, so the "&" of an entity just written is not escaped again.
 */
#include "notify/xml_text.hpp"

namespace orvane::notify {

void append_xml_escaped(std::string& out, std::string_view text, XmlQuotes quotes)
{
    bool const escape_quotes = quotes == XmlQuotes::Escape;
    for (char const c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += escape_quotes ? "&quot;" : "\"";
            break;
        case '\'':
            out += escape_quotes ? "&apos;" : "'";
            break;
        default:
            out += c;
        }
    }
}

std::string xml_escaped(std::string_view text, XmlQuotes quotes)
{
    std::string out;
    // Enough when nothing is replaced; each entity makes the result longer, as "<" takes four
    // bytes.
    out.reserve(text.size());
    append_xml_escaped(out, text, quotes);
    return out;
}

}
