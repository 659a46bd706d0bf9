/*
 * Splits version text from its end towards its front: the build part is cut off first, then the
 * pre-release part, and the rest must be exactly three dotted numbers. Each piece is checked as it
 * is cut, and the first bad one ends the parse with an error.
 */
#include "config/semver.hpp"

#include <charconv>

namespace orvane {

namespace {

bool is_identifier_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::string_view text)
{
    // Rejects a separator with nothing after it, as in "1.2.3-" or "1.2.3+".
    if (text.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        // "alpha.1" is checked as "alpha" and then "1". A doubled or trailing dot produces an
        // empty part and fails.
        auto const dot = text.find('.', start);
        auto const part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty())
            return false;
        for (char c : part) {
            if (!is_identifier_char(c))
                return false;
        }
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// Accepts "0" but not "01". Overflow of 64 bits is reported through the error code, and comparing
// the end pointer rejects leftovers such as the "x" in "1x".
Result<std::uint64_t> parse_number(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return make_error("invalid version number `" + std::string(text) + "`");
    std::uint64_t value = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return make_error("invalid version number `" + std::string(text) + "`");
    return value;
}

}

Result<SemanticVersion> parse_semantic_version(std::string_view text)
{
    SemanticVersion version;
    // The plus sign is looked for first because a build part may itself contain dashes: in
    // "1.2.3+a-b" the build is "a-b" and there is no pre-release part.
    auto const plus = text.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build))
            return make_error("invalid build part in version `" + std::string(text) + "`");
        text = text.substr(0, plus);
    }
    auto const dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre_release))
            return make_error("invalid pre-release part in version `" + std::string(text) + "`");
        text = text.substr(0, dash);
    }
    std::uint64_t* const parts[] = { &version.major, &version.minor, &version.patch };
    for (int i = 0; i < 3; ++i) {
        auto const dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return make_error("version must have three numeric parts");
        auto const number = parse_number(text.substr(0, dot));
        if (!number)
            return tl::unexpected(number.error());
        *parts[i] = *number;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return version;
}

}
