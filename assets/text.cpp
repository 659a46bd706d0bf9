/*
 * Normalises asset paths to one spelling, so that "a//./b\c/" and "/a/b/c" both give the key
 * "/a/b/c".
 */
#include "assets/text.hpp"


namespace orvane {

namespace {

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

}

std::string asset_key(std::string_view candidate)
{
    std::string key;
    std::size_t start = 0;
    // With <=, a trailing separator leads to one last empty component, which is dropped.
    while (start <= candidate.size()) {
        std::size_t end = start;
        while (end < candidate.size() && !is_separator(candidate[end]))
            ++end;
        auto const component = candidate.substr(start, end - start);
        if (!component.empty() && component != ".") {
            key += '/';
            key += component;
        }
        start = end + 1;
    }
    return key.empty() ? std::string("/") : key;
}

}
