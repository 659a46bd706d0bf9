#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace orvane {

// A glob matched against a whole label: "*" any run of characters, "?" one
// character, "[...]" a class ("[!...]" negated, ranges with "-"), "\" quotes
// the next character. "main" matches exactly "main". Matching is by code
// point; a pattern or label that is not UTF-8 never matches.
class Glob {
public:
    static Result<Glob> compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    std::string const& source() const { return m_source; }

private:
    std::string m_source;
    std::u32string m_pattern;
};

}
