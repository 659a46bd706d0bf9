/*
 * Converts between UTF-8 and UTF-16 by way of code points. Towards UTF-16, bad input is repaired
 * before decoding; towards UTF-8, unpaired surrogates are replaced during the loop. Code points
 * from 0x10000 up take two UTF-16 units, a high surrogate followed by a low one.
 */
#include "base/utf16.hpp"

#include "base/utf8.hpp"

namespace orvane {

namespace {

constexpr char16_t replacement = 0xFFFD;

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Expects a code point up to 0x10FFFF that is not a surrogate; its caller sees to both. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

}

std::u16string utf8_to_utf16(std::string_view text)
{
    // Repaired first, the text is valid UTF-8 and decodes without checks.
    std::string const valid = replace_invalid_utf8(text);
    std::u16string out;
    // Enough for any text: one to three bytes make one unit, and four bytes make two.
    out.reserve(valid.size());
    std::size_t i = 0;
    while (i < valid.size()) {
        auto const lead = static_cast<unsigned char>(valid[i]);
        // These bare comparisons rely on the repair above: no continuation byte or invalid lead
        // can stand here, and the following bytes are present.
        int const length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code_point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (int k = 1; k < length; ++k)
            code_point = (code_point << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += static_cast<std::size_t>(length);
        if (code_point < 0x10000) {
            out += static_cast<char16_t>(code_point);
            continue;
        }
        // The 20 bits left are split in halves: U+1F600 leaves 0xF600, whose upper ten bits 0x3D
        // give D83D and lower ten 0x200 give DE00.
        code_point -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code_point >> 10));
        out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t const unit = text[i];
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            // The low surrogate is used up; without this step it would be read again as unpaired.
            ++i;
            continue;
        }
        append_utf8(out, is_high_surrogate(unit) || is_low_surrogate(unit) ? replacement : unit);
    }
    return out;
}

}
