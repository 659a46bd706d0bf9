#pragma once

// ECMAScript regular expressions (the "v" flag form that URL patterns use),
// run on PCRE2. A small syntax check runs first: PCRE2 accepts a number of
// constructs (possessive quantifiers, atomic groups, inline flags, \A, \Q...\E,
// lone braces, ...) that ECMAScript rejects, and those must be errors here too.
// A few ECMAScript meanings differ from PCRE2's and are translated (\v, \0,
// ".", \s); nested classes and set operations of the "v" flag are refused,
// as PCRE2 has no equivalent.

#include "base/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct RegExpLimits {
    // Backtracking steps before a match attempt gives up (a non-match).
    std::uint32_t match_limit = 1'000'000;
    // Bytes of pattern source accepted at all.
    std::size_t max_source_length = 64 * 1024;
};

// Where ECMAScript and PCRE2 quantifiers differ: ECMAScript refuses an
// iteration of a quantified group that matches the empty string, so
// /(.*)?$/ leaves its group undefined where PCRE2 would capture "". Code that
// generates patterns puts this marker (U+E000) right after a capturing group
// to get that rule for it; the marker is refused in ordinary sources.
inline constexpr std::string_view empty_capture_marker = "\xEE\x80\x80";

struct RegExpOptions {
    bool ignore_case = false;            // the "i" flag
    bool allow_empty_capture_marker = false;
};

class RegExp {
public:
    // Compiles ECMAScript source (no slashes, no flags).
    static Result<RegExp> compile(std::string_view source, RegExpOptions options = {}, RegExpLimits limits = {});

    // Matches the subject from its start (the pattern anchors itself).
    // Returns the captures 1..n (absent when a group did not take part), or
    // no value for a non-match. A subject that is not UTF-8, or a match that
    // runs into the limit, is an error value.
    Result<std::optional<std::vector<std::optional<std::string>>>> exec(std::string_view subject) const;
    // Whether the subject matches; errors count as non-matches.
    bool test(std::string_view subject) const;

    std::size_t capture_count() const;

    // The PCRE2 source the ECMAScript source was translated to.
    std::string const& translated() const;

    RegExp(RegExp&&) noexcept;
    RegExp& operator=(RegExp&&) noexcept;
    RegExp(RegExp const&);
    RegExp& operator=(RegExp const&);
    ~RegExp();

    struct Impl;

private:
    explicit RegExp(std::shared_ptr<Impl const> impl);
    std::shared_ptr<Impl const> m_impl;
};

// Checks ECMAScript syntax ("u"/"v" flag rules) and translates to PCRE2 source.
Result<std::string> translate_ecmascript_regexp(std::string_view source, bool allow_empty_capture_marker = false);

}
