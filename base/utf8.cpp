/*
 * Walks the bytes sequence by sequence, copying those that are valid and writing one U+FFFD for
 * each that is not. The lead byte sets how many bytes must follow and the range allowed for the
 * first of them.
 */
#include "base/utf8.hpp"

namespace orvane {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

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
            // After E0 or F0 a lower second byte would be an overlong form; after ED a higher one
            // would encode a surrogate, and after F4 a value above U+10FFFF.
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
            // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence.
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
            // Only the second byte has a narrowed range; later ones use the full 80 to BF.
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
        // For E2 82 41, end stops at 41: one U+FFFD is written and "A" is read next.
        i = end;
    }
    return out;
}

}
