/*
 * Converts text and bytes between JSON values, UTF-8 and UTF-16. Outgoing wide text is turned into
 * UTF-8 for JSON strings, and incoming JSON values become optional wide or byte strings, where an
 * empty optional stands for JSON null. Both directions decode to a code point first and then
 * re-encode it through the append helpers, putting U+FFFD in place of input they reject. Bytes can
 * also travel as base64, and long inputs can be described compactly as a repeated unit.
 */
#include "text.hpp"

#include <cstdint>

namespace stand_in {
namespace {

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void append_utf16(std::wstring& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<wchar_t>(c);
        return;
    }
    // The remaining 20 bits are split in half: the upper ten go into the high surrogate, the lower
    // ten into the low one.
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (c >> 10));
    out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
}

std::string repeated(Json const& value)
{
    // Absent keys default to an empty unit and a zero count, so either one missing gives an empty
    // string.
    std::string const unit = value.value("repeat", "");
    std::size_t const count = value.value("count", std::size_t{0});
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string utf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Going through char16_t keeps the value to 16 bits whatever the width or signedness of
        // wchar_t.
        char32_t const unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
            char32_t const low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A surrogate reaching this point has no partner, and UTF-8 cannot encode it.
        append_utf8(out, (unit >= 0xD800 && unit < 0xE000) ? 0xFFFD : unit);
    }
    return out;
}

Json text_json(wchar_t const* text)
{
    // A null pointer becomes JSON null, which keeps it distinct from an empty string.
    if (!text)
        return nullptr;
    return utf8(text);
}

std::wstring utf16(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto const lead = static_cast<unsigned char>(text[i]);
        int const length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            append_utf16(out, 0xFFFD);
            // Only one byte is skipped, so decoding resumes at the very next byte; each stray
            // continuation byte yields its own U+FFFD.
            ++i;
            continue;
        }
        // The mask strips the length marker, leaving 0x1F, 0x0F or 0x07 for two, three or four
        // bytes. ASCII bypasses it because 0x7F >> 1 would drop bit 6.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        append_utf16(out, c);
        i += length;
    }
    return out;
}

std::optional<std::wstring> wide_from_json(Json const& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return utf16(value.get<std::string>());
    // Array elements are raw UTF-16 units copied without checks, so a test can express unpaired
    // surrogates.
    if (value.is_array()) {
        std::wstring out;
        for (auto const& unit : value)
            out += static_cast<wchar_t>(unit.get<std::uint16_t>());
        return out;
    }
    if (value.is_object())
        return utf16(repeated(value));
    return std::wstring{};
}

std::optional<std::string> bytes_from_json(Json const& value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return value.get<std::string>();
    // This must precede the general object case, which would otherwise treat the value as a repeat
    // description.
    if (value.is_object() && value.contains("base64"))
        return unbase64(value["base64"].get<std::string>());
    if (value.is_object())
        return repeated(value);
    return std::string{};
}

std::string base64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t const n = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    // One or two bytes remain: 'M' (0x4D) yields indices 19 and 16, hence "TQ==".
    if (i < bytes.size()) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string unbase64(std::string_view text)
{
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char const c : text) {
        // The length of 64 leaves out the array's terminating NUL. Characters outside the
        // alphabet, including '=' and line breaks, are skipped.
        char const* found = std::char_traits<char>::find(alphabet, 64, c);
        if (!found)
            continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(found - alphabet);
        count += 6;
        // Count tracks the bits not yet emitted; older bits may shift out of the top harmlessly.
        // "TQ==" gathers 12 bits, emits 0x4D and drops the last four.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

} // namespace stand_in
