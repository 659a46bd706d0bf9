/*
 * Limits scripts and messages to pages whose scheme, host and port match a pattern. The
 * constructor filters the patterns; wrap then tests them inside the page, and admits tests an
 * address natively.
 */
#include "framework/script_pages.hpp"

#include "url/url.hpp"

#include <algorithm>
#include <iterator>

namespace orvane {

namespace {

bool is_script_page_pattern(std::string_view pattern)
{
    return pattern.find("://") != std::string_view::npos && pattern.ends_with("/*")
        && std::all_of(pattern.begin(), pattern.end(), [](char c) {
               // No quote or backslash gets through, so a pattern cannot end the quoted literal
               // that wrap puts it in.
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '/'
                   || c == '*';
           });
}

// The part of a pattern the test compares: the pattern without its "/*".
std::string_view pattern_origin(std::string_view pattern)
{
    return pattern.substr(0, pattern.size() - 2);
}

}

ScriptPages::ScriptPages(std::vector<std::string> const& patterns)
{
    // The patterns go into script text as they are: only the plain form is
    // taken.
    std::copy_if(patterns.begin(), patterns.end(), std::back_inserter(m_patterns), is_script_page_pattern);
    // With no pattern left, wrap would produce an empty condition, which is a syntax error; this
    // placeholder keeps it valid.
    if (m_patterns.empty())
        m_patterns.push_back("orvane-none://none/*");
    // The list points into the strings of m_patterns, which must be complete by now, and ends with
    // a null pointer.
    for (auto const& pattern : m_patterns)
        m_list.push_back(pattern.c_str());
    m_list.push_back(nullptr);
}

std::string ScriptPages::wrap(std::string_view script) const
{
    std::string test;
    for (auto const& pattern : m_patterns)
        test += (test.empty() ? "" : " || ") + std::string("here === '") + std::string(pattern_origin(pattern)) + "'";
    // The outer braces keep the constant local to each script, and the newline after the script
    // keeps a trailing line comment from swallowing the closing braces.
    return "{ const here = window.location.protocol + '//' + window.location.host; if (window.top === window && ("
        + test + ")) {\n" + std::string(script) + "\n} }\n";
}

bool ScriptPages::admits(std::string_view address) const
{
    auto const origin = document_origin(address);
    return !origin.empty() && std::any_of(m_patterns.begin(), m_patterns.end(), [&](std::string const& pattern) {
        return pattern_origin(pattern) == origin;
    });
}

std::string ScriptPages::document_origin(std::string_view address)
{
    auto const url = Url::parse(address);
    if (!url || !url->host() || url->host()->empty())
        return {};
    std::string origin = url->scheme() + "://" + *url->host();
    if (auto const port = url->port())
        origin += ":" + std::to_string(*port);
    return origin;
}

}
