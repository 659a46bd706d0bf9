#pragma once

// URL Pattern Standard, own engine with
// the component regular expressions run on PCRE2.
//
// Contract used by the rest of the shell (kept stable): UrlPattern::create
// from a constructor string, UrlPattern::test against an address text, and
// the eight component pattern strings.

#include "base/result.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

struct UrlPatternComponentResult {
    std::string input;
    // Group name to matched text; absent for an optional group that did not
    // participate. Ordered by group position, as the standard's record is.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// An input: an address text with an optional base, or an init dictionary.
struct UrlPatternInput {
    std::optional<std::string> text;
    std::optional<std::string> base_url;
    std::optional<UrlPatternInit> init;
};

class UrlPattern {
public:
    static Result<UrlPattern> create(std::string_view constructor_string,
        std::optional<std::string_view> base_url = std::nullopt, UrlPatternOptions options = {});
    static Result<UrlPattern> create(UrlPatternInit const& init, UrlPatternOptions options = {});

    // Whether the address matches. Addresses that do not parse do not match;
    // a base with an init dictionary input is a TypeError (an error value).
    Result<bool> test(UrlPatternInput const& input) const;
    bool test(std::string_view address) const;
    Result<std::optional<UrlPatternResult>> exec(UrlPatternInput const& input) const;

    std::string const& protocol() const;
    std::string const& username() const;
    std::string const& password() const;
    std::string const& hostname() const;
    std::string const& port() const;
    std::string const& pathname() const;
    std::string const& search() const;
    std::string const& hash() const;
    bool has_regexp_groups() const;

    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    UrlPattern(UrlPattern const&);
    UrlPattern& operator=(UrlPattern const&);
    ~UrlPattern();

    struct Impl;

private:
    explicit UrlPattern(std::shared_ptr<Impl const> impl);
    std::shared_ptr<Impl const> m_impl;
};

// Parses a constructor string into its components (the standard's
// "parse a constructor string"); components the text does not give are absent.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

// Compiles a remote origin pattern for the access check: an absent or empty
// search or hash becomes "*", and an absent, empty or "/" pathname becomes "*".
Result<UrlPattern> compile_remote_pattern(std::string_view constructor_string);

}
