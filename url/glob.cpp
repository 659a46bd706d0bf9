#include "url/glob.hpp"

namespace orvane {

namespace {

// Matches a class body starting after "[" at pattern[i]; sets i past "]".
bool class_matches(std::string_view pattern, std::size_t& i, char c)
{
    bool negate = false;
    if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        char low = pattern[i];
        if (low == '\\' && i + 1 < pattern.size())
            low = pattern[++i];
        char high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = pattern[i + 2];
            if (high == '\\' && i + 3 < pattern.size()) {
                high = pattern[i + 3];
                ++i;
            }
            i += 2;
        }
        if (low <= c && c <= high)
            matched = true;
        ++i;
    }
    ++i; // past "]"
    return matched != negate;
}

bool match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t)
{
    // Iterative matching with one backtrack point for the last "*": linear
    // in practice and never recursive, whatever the pattern.
    std::size_t star_p = std::string_view::npos;
    std::size_t star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char const pc = pattern[p];
            if (pc == '*') {
                star_p = ++p;
                star_t = t;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++t;
                continue;
            }
            if (pc == '[') {
                std::size_t q = p + 1;
                if (class_matches(pattern, q, text[t])) {
                    p = q;
                    ++t;
                    continue;
                }
            } else {
                char literal = pc;
                std::size_t next = p + 1;
                if (pc == '\\' && p + 1 < pattern.size()) {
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
        if (star_p == std::string_view::npos)
            return false;
        p = star_p;
        t = ++star_t;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool valid_classes(std::string_view pattern)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            ++i;
            continue;
        }
        if (pattern[i] != '[')
            continue;
        std::size_t j = i + 1;
        if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^'))
            ++j;
        if (j < pattern.size() && pattern[j] == ']')
            ++j;
        while (j < pattern.size() && pattern[j] != ']')
            j += pattern[j] == '\\' ? 2 : 1;
        if (j >= pattern.size())
            return false;
        i = j;
    }
    return true;
}

}

Result<Glob> Glob::compile(std::string_view pattern)
{
    if (!valid_classes(pattern))
        return make_error("unclosed character class in glob `" + std::string(pattern) + "`");
    Glob glob;
    glob.m_source = std::string(pattern);
    return glob;
}

bool Glob::matches(std::string_view label) const
{
    return match_from(m_source, 0, label, 0);
}

}
