/*
 * Takes command text apart by position alone and does not check that the feature or the name is
 * non-empty.
 */
#include "bridge/command_text.hpp"

namespace orvane {

CommandText split_command_text(std::string_view text)
{
    constexpr std::string_view prefix = "plugin:";
    if (!text.starts_with(prefix))
        return {};
    CommandText result;
    result.plugin = true;
    auto const rest = text.substr(prefix.size());
    auto const bar = rest.find('|');
    result.feature = std::string(rest.substr(0, bar));
    if (bar == std::string_view::npos)
        return result;
    auto const tail = rest.substr(bar + 1);
    // "plugin:a|b|c" gives feature "a" and name "b"; "|c" is dropped.
    result.name = std::string(tail.substr(0, tail.find('|')));
    return result;
}

}
