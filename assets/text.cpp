#include "assets/text.hpp"

#include <optional>

namespace orvane {

namespace {

std::optional<unsigned> hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

}

// URL Standard, "percent decode"
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            auto const high = hex_value(text[i + 1]);
            auto const low = hex_value(text[i + 2]);
            if (high && low) {
                out += static_cast<char>(*high * 16 + *low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Encoding Standard, "UTF-8 decoder"
std::string replace_invalid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto const lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        int needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0)
                lower = 0xA0;
            if (lead == 0xED)
                upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0)
                lower = 0x90;
            if (lead == 0xF4)
                upper = 0x8F;
        } else {
            out += replacement_character;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        int seen = 0;
        while (seen < needed && end < bytes.size()) {
            auto const next = static_cast<unsigned char>(bytes[end]);
            if (next < lower || next > upper)
                break;
            lower = 0x80;
            upper = 0xBF;
            ++end;
            ++seen;
        }
        // A sequence cut short is one replacement character; the byte that
        // cut it is read again as the start of the next sequence.
        if (seen == needed)
            out.append(bytes.substr(i, end - i));
        else
            out += replacement_character;
        i = end;
    }
    return out;
}

std::string asset_key(std::string_view candidate)
{
    std::string key;
    std::size_t start = 0;
    while (start <= candidate.size()) {
        std::size_t end = start;
        while (end < candidate.size() && !is_separator(candidate[end]))
            ++end;
        auto const component = candidate.substr(start, end - start);
        if (!component.empty() && component != ".") {
            key += '/';
            key += component;
        }
        start = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

}
