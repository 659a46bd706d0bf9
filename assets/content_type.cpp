/*
 * Decides the MIME type an asset is served with, first from its content and then from its name.
 * Apart from ".svg" paths, asset_content_type asks sniff_content_type, which tries the signature
 * table from top to bottom, first match wins, and then the mp4 check, which no fixed pattern can
 * express. When that yields nothing or only "text/plain", content_type_by_extension settles the
 * type. No state is kept, and the returned views point at string literals, so they stay valid
 * after the path and bytes are gone.
 */
#include "assets/content_type.hpp"

#include <array>
#include <cstdint>

namespace orvane {

namespace {

// MIME Sniffing Standard, "resource header"
constexpr std::size_t resource_header_size = 1445;

// Vertical tab (0x0B) is not in this set, so isspace, which accepts it, is no substitute.
bool is_whitespace_byte(unsigned char c)
{
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Only a space or ">" ends a tag name: "<b>" matches the "<B" row, while "<base>" does not, nor
// does "<b" followed by a newline.
bool is_tag_terminating_byte(unsigned char c)
{
    return c == 0x20 || c == 0x3E;
}

unsigned char ascii_upper(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

enum class Leading { Kept, WhitespaceIgnored };
enum class Ending { Any, TagTerminated };
enum class Case { Exact, Insensitive };

struct Pattern {
    // A signature with a zero byte needs the sv suffix: a view made from a plain literal ends at
    // the first zero, so the "font/ttf" row would become empty and match every input.
    std::string_view bytes;   // "?" in a masked pattern: any byte at that place
    Leading leading;
    Ending ending;
    // Insensitive raises only the input to upper case, so a pattern with a small letter in it
    // could never match.
    Case letter_case;
    // Off for "<?xml", whose question mark is a literal byte to compare.
    bool masked_wildcards;
    std::string_view type;
};

// MIME Sniffing Standard, "pattern matching algorithm", with the
// table's masks expressed as case-insensitive letters and "?" wildcards.
bool pattern_matches(Pattern const& pattern, std::string_view input)
{
    std::size_t s = 0;
    if (pattern.leading == Leading::WhitespaceIgnored) {
        while (s < input.size() && is_whitespace_byte(static_cast<unsigned char>(input[s])))
            ++s;
    }
    // s is at most input.size(), so the subtraction cannot wrap; past this check the loop may
    // index input without further bounds tests.
    if (input.size() - s < pattern.bytes.size())
        return false;
    for (std::size_t p = 0; p < pattern.bytes.size(); ++p, ++s) {
        auto const want = static_cast<unsigned char>(pattern.bytes[p]);
        auto const have = static_cast<unsigned char>(input[s]);
        if (pattern.masked_wildcards && want == '?')
            continue;
        if (pattern.letter_case == Case::Insensitive ? ascii_upper(have) != want : have != want)
            return false;
    }
    // s now stands just past the matched bytes. Input that ends right there fails, since no
    // terminating byte follows: "<p" alone is not HTML.
    if (pattern.ending == Ending::TagTerminated)
        return s < input.size() && is_tag_terminating_byte(static_cast<unsigned char>(input[s]));
    return true;
}

using namespace std::string_view_literals;

constexpr auto ws = Leading::WhitespaceIgnored;
constexpr auto kept = Leading::Kept;
constexpr auto tt = Ending::TagTerminated;
constexpr auto any = Ending::Any;
constexpr auto ci = Case::Insensitive;
constexpr auto exact = Case::Exact;

// MIME Sniffing Standard, "identifying a resource with an unknown mime type"
// (scriptable rows, byte order marks), then the image, audio and video, font
// and archive tables, in the order the standard consults them.
constexpr std::array patterns = {
    Pattern { "<!DOCTYPE HTML", ws, tt, ci, false, "text/html" },
    Pattern { "<HTML", ws, tt, ci, false, "text/html" },
    Pattern { "<HEAD", ws, tt, ci, false, "text/html" },
    Pattern { "<SCRIPT", ws, tt, ci, false, "text/html" },
    Pattern { "<IFRAME", ws, tt, ci, false, "text/html" },
    Pattern { "<H1", ws, tt, ci, false, "text/html" },
    Pattern { "<DIV", ws, tt, ci, false, "text/html" },
    Pattern { "<FONT", ws, tt, ci, false, "text/html" },
    Pattern { "<TABLE", ws, tt, ci, false, "text/html" },
    Pattern { "<A", ws, tt, ci, false, "text/html" },
    Pattern { "<STYLE", ws, tt, ci, false, "text/html" },
    Pattern { "<TITLE", ws, tt, ci, false, "text/html" },
    Pattern { "<B", ws, tt, ci, false, "text/html" },
    Pattern { "<BODY", ws, tt, ci, false, "text/html" },
    Pattern { "<BR", ws, tt, ci, false, "text/html" },
    Pattern { "<P", ws, tt, ci, false, "text/html" },
    Pattern { "<!--", ws, tt, exact, false, "text/html" },
    Pattern { "<?xml", ws, any, exact, false, "text/xml" },
    Pattern { "%PDF-", kept, any, exact, false, "application/pdf" },
    Pattern { "%!PS-Adobe-", kept, any, exact, false, "application/postscript" },
    Pattern { "\xFE\xFF", kept, any, exact, false, "text/plain" },
    Pattern { "\xFF\xFE", kept, any, exact, false, "text/plain" },
    Pattern { "\xEF\xBB\xBF", kept, any, exact, false, "text/plain" },
    // Images.
    Pattern { "\x00\x00\x01\x00"sv, kept, any, exact, false, "image/x-icon" },
    Pattern { "\x00\x00\x02\x00"sv, kept, any, exact, false, "image/x-icon" },
    Pattern { "BM", kept, any, exact, false, "image/bmp" },
    Pattern { "GIF87a", kept, any, exact, false, "image/gif" },
    Pattern { "GIF89a", kept, any, exact, false, "image/gif" },
    Pattern { "RIFF????WEBPVP", kept, any, exact, true, "image/webp" },
    Pattern { "\x89PNG\r\n\x1A\n", kept, any, exact, false, "image/png" },
    Pattern { "\xFF\xD8\xFF", kept, any, exact, false, "image/jpeg" },
    // Audio and video.
    Pattern { "FORM????AIFF", kept, any, exact, true, "audio/aiff" },
    Pattern { "ID3", kept, any, exact, false, "audio/mpeg" },
    Pattern { "OggS\x00"sv, kept, any, exact, false, "application/ogg" },
    Pattern { "MThd\x00\x00\x00\x06"sv, kept, any, exact, false, "audio/midi" },
    Pattern { "RIFF????AVI ", kept, any, exact, true, "video/avi" },
    Pattern { "RIFF????WAVE", kept, any, exact, true, "audio/wave" },
    // Fonts.
    Pattern { "??????????????????????????????????LP", kept, any, exact, true, "application/vnd.ms-fontobject" },
    Pattern { "\x00\x01\x00\x00"sv, kept, any, exact, false, "font/ttf" },
    Pattern { "OTTO", kept, any, exact, false, "font/otf" },
    Pattern { "ttcf", kept, any, exact, false, "font/collection" },
    Pattern { "wOFF", kept, any, exact, false, "font/woff" },
    Pattern { "wOF2", kept, any, exact, false, "font/woff2" },
    // Archives.
    Pattern { "\x1F\x8B\x08", kept, any, exact, false, "application/x-gzip" },
    Pattern { "PK\x03\x04", kept, any, exact, false, "application/zip" },
    Pattern { "Rar \x1A\x07\x00"sv, kept, any, exact, false, "application/x-rar-compressed" },
};

// MIME Sniffing Standard, "signature for mp4"
bool matches_mp4_signature(std::string_view header)
{
    // Goes through unsigned char because plain char may be signed: 0x80 would widen to 0xFFFFFF80
    // and spoil the shifts below. The index is unchecked, so call this only after the length test.
    auto const byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])); };
    if (header.size() < 12)
        return false;
    // Big-endian: the bytes 00 00 00 18 give 24.
    std::uint32_t const box_size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    // The whole box must lie inside the header, which the caller has cut to 1445 bytes; this bound
    // and the multiple of 4 keep the brand reads below in range.
    if (header.size() < box_size || box_size % 4 != 0)
        return false;
    if (header.substr(4, 4) != "ftyp")
        return false;
    // Three characters are compared, so "mp41" and "mp42" both count.
    if (header.substr(8, 3) == "mp4")
        return true;
    // Bytes 12 to 15 hold the minor version and are skipped; a box of 24 bytes is then read at 16
    // and 20.
    for (std::size_t read = 16; read < box_size; read += 4) {
        if (header.substr(read, 3) == "mp4")
            return true;
    }
    return false;
}

}

std::optional<std::string_view> sniff_content_type(std::string_view bytes)
{
    auto const header = bytes.substr(0, resource_header_size);
    for (auto const& pattern : patterns) {
        if (pattern_matches(pattern, header))
            return pattern.type;
    }
    if (matches_mp4_signature(header))
        return "video/mp4";
    return std::nullopt;
}

std::string_view content_type_by_extension(std::string_view path)
{
    struct Row {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Row rows[] = {
        { "bin", "application/octet-stream" },
        { "css", "text/css" },
        { "less", "text/css" },
        { "sass", "text/css" },
        { "styl", "text/css" },
        { "csv", "text/csv" },
        { "html", "text/html" },
        { "ico", "image/vnd.microsoft.icon" },
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "json", "application/json" },
        { "jsonld", "application/ld+json" },
        { "mp4", "video/mp4" },
        { "rtf", "application/rtf" },
        { "svg", "image/svg+xml" },
        { "txt", "text/plain" },
    };
    auto const dot = path.rfind('.');
    // "lib/app.min.js" gives "js". The lookup is case-sensitive, so "a.CSS" misses the table and
    // ends as HTML.
    auto const extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    for (auto const& row : rows) {
        if (row.extension == extension)
            return row.type;
    }
    return "text/html";
}

std::string_view asset_content_type(std::string_view path, std::string_view bytes)
{
    // An SVG document often starts like XML or HTML; its extension wins.
    if (path.ends_with(".svg"))
        return content_type_by_extension(path);
    auto const sniffed = sniff_content_type(bytes);
    // In the table only byte order marks yield "text/plain", and they tell the encoding, not the
    // format: an "app.js" saved with one still gets "text/javascript".
    if (!sniffed || *sniffed == "text/plain")
        return content_type_by_extension(path);
    return *sniffed;
}

}
