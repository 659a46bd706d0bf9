#include "bridge/access.hpp"

#include <algorithm>

namespace orvane {

namespace {

bool origin_matches(OriginContext const& context, PageOrigin const& origin)
{
    if (context.kind == OriginContext::Kind::Local)
        return origin.local;
    if (origin.local || !context.pattern)
        return false;
    return context.pattern->test(origin.address);
}

bool any_glob_matches(std::vector<Glob> const& globs, std::string_view label)
{
    return std::any_of(globs.begin(), globs.end(), [&](Glob const& glob) { return glob.matches(label); });
}

}

std::vector<GrantEntry const*> check_command_access(GrantTable const& table, std::string_view command,
    std::string_view window_label, std::string_view webview_label, PageOrigin const& origin)
{
    if (auto denied = table.denied.find(command); denied != table.denied.end()) {
        for (auto const& entry : denied->second) {
            if (origin_matches(entry.origin, origin))
                return {};
        }
    }
    std::vector<GrantEntry const*> admitting;
    auto const allowed = table.allowed.find(command);
    if (allowed == table.allowed.end())
        return admitting;
    for (auto const& entry : allowed->second) {
        if (!origin_matches(entry.origin, origin))
            continue;
        if (any_glob_matches(entry.webviews, webview_label) || any_glob_matches(entry.windows, window_label))
            admitting.push_back(&entry);
    }
    return admitting;
}

}
