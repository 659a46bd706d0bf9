/*
 * Decodes percent escapes in one pass over the bytes; decoded output is not scanned again, so
 * "%2541" gives "%41" and not "A".
 */
#include "base/percent.hpp"

namespace orvane {

std::optional<unsigned> hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// URL Standard, "percent decode"
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. In "%4" or "%zz" the "%" is copied alone and the
        // bytes after it are read as ordinary text.
        if (text[i] == '%' && i + 2 < text.size()) {
            auto const high = hex_digit_value(text[i + 1]);
            auto const low = hex_digit_value(text[i + 2]);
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

}
