/*
 * Turns UTF-8 glob text into a pattern of whole code points and tests labels against it, so "?"
 * consumes one code point however many bytes it takes. Compiling decodes the pattern and rejects
 * unclosed classes up front, which leaves matching with no error to report. Each match decodes the
 * label afresh and must cover it from end to end, with case significant.
 */
#include "url/glob.hpp"

#include <optional>

namespace orvane {

namespace {

std::optional<std::u32string> decode_utf8(std::string_view input)
{
    std::u32string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        auto const lead = static_cast<unsigned char>(input[i]);
        // The lead byte's top bits give the length; 0 marks a byte that can't start a sequence,
        // such as a stray continuation byte.
        std::size_t const length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > input.size())
            return std::nullopt;
        char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            auto const c = static_cast<unsigned char>(input[i + k]);
            if ((c & 0xC0) != 0x80)
                return std::nullopt;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29
            // = 0xE9.
            cp = (cp << 6) | (c & 0x3F);
        }
        constexpr char32_t minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
        // The minimum for each length refuses overlong forms: C0 AF decodes to 0x2F, below the
        // 0x80 that two bytes must reach. Surrogates are refused too.
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        out += cp;
        i += length;
    }
    return out;
}

// Matches a class body starting after "[" at pattern[i]; sets i past "]".
// The pattern was checked at compile time, so the class is closed.
bool class_matches(std::u32string_view pattern, std::size_t& i, char32_t c)
{
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^')) {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    // `first` makes a leading "]" a member, so "[]a]" matches "]" or "a".
    while (i < pattern.size() && (pattern[i] != U']' || first)) {
        first = false;
        char32_t low = pattern[i];
        if (low == U'\\' && i + 1 < pattern.size())
            low = pattern[++i];
        char32_t high = low;
        // A "-" just before the closing "]" is no range, so "[a-]" matches "a" or "-".
        if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
            high = pattern[i + 2];
            if (high == U'\\' && i + 3 < pattern.size()) {
                high = pattern[i + 3];
                ++i;
            }
            i += 2;
        }
        // No early return on a hit: the scan must still reach "]" because the caller resumes from
        // `i`. A reversed range such as "z-a" matches nothing.
        if (low <= c && c <= high)
            matched = true;
        ++i;
    }
    ++i; // past "]"
    return matched != negate;
}

bool match(std::u32string_view pattern, std::u32string_view text)
{
    // Iterative matching with one backtrack point for the last "*": at worst
    // pattern length times label length steps, never recursive.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star_p = std::u32string_view::npos;
    std::size_t star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char32_t const pc = pattern[p];
            if (pc == U'*') {
                star_p = ++p;
                star_t = t;
                continue;
            }
            if (pc == U'?') {
                ++p;
                ++t;
                continue;
            }
            if (pc == U'[') {
                std::size_t q = p + 1;
                if (class_matches(pattern, q, text[t])) {
                    p = q;
                    ++t;
                    continue;
                }
            } else {
                char32_t literal = pc;
                std::size_t next = p + 1;
                // A backslash that ends the pattern has nothing to escape and stands for itself.
                if (pc == U'\\' && p + 1 < pattern.size()) {
                    literal = pattern[p + 1];
                    next = p + 2;
                }
                if (literal == text[t]) {
                    p = next;
                    ++t;
                    continue;
                }
            }
        }
        if (star_p == std::u32string_view::npos)
            return false;
        // Lets the last "*" take one more code point and retries. For "*ab" on "aab", "b" fails at
        // index 1, so matching restarts there with "a" and succeeds.
        p = star_p;
        t = ++star_t;
    }
    // Text is used up, so only "*" may remain, each matching nothing.
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

// Every "[" outside an escape opens a class that a "]" closes; a "]" right
// after "[" or "[!" is a member, not the end.
bool valid_classes(std::u32string_view pattern)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == U'\\') {
            ++i;
            continue;
        }
        if (pattern[i] != U'[')
            continue;
        std::size_t j = i + 1;
        if (j < pattern.size() && (pattern[j] == U'!' || pattern[j] == U'^'))
            ++j;
        if (j < pattern.size() && pattern[j] == U']')
            ++j;
        // Skipping an escape can carry `j` beyond the end, hence the >= test below.
        while (j < pattern.size() && pattern[j] != U']')
            j += pattern[j] == U'\\' ? 2 : 1;
        if (j >= pattern.size())
            return false;
        i = j;
    }
    return true;
}

}

Result<Glob> Glob::compile(std::string_view pattern)
{
    auto decoded = decode_utf8(pattern);
    if (!decoded)
        return make_error("glob is not valid UTF-8");
    if (!valid_classes(*decoded))
        return make_error("unclosed character class in glob `" + std::string(pattern) + "`");
    Glob glob;
    glob.m_source = std::string(pattern);
    glob.m_pattern = std::move(*decoded);
    return glob;
}

bool Glob::matches(std::string_view label) const
{
    auto const decoded = decode_utf8(label);
    // A label that is not valid UTF-8 matches no glob, not even "*".
    return decoded && match(m_pattern, *decoded);
}

}
