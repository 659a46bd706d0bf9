/*
 * Decides which grant entries let a page call a command, and lists the page patterns that the
 * grants cover. A call is held against the deny entries first and the allow entries after, both
 * through the same origin test. Nothing is kept between calls: the entries returned are pointers
 * into the caller's table, so they hold only while that table lives unchanged.
 */
#include "bridge/access.hpp"

#include <algorithm>

namespace orvane {

namespace {

bool origin_matches(OriginContext const& context, PageOrigin const& origin)
{
    if (context.kind == OriginContext::Kind::Local)
        return origin.local;
    // A local page never matches a remote context, even if the pattern would accept its address.
    if (origin.local || !context.pattern)
        return false;
    return context.pattern->test(origin.address);
}

// "https://" followed by a plain host (letters, digits, '-', '.') and "/*".
bool is_plain_https_host_pattern(std::string_view source)
{
    constexpr std::string_view prefix = "https://";
    constexpr std::string_view suffix = "/*";
    if (source.size() <= prefix.size() + suffix.size() || !source.starts_with(prefix) || !source.ends_with(suffix))
        return false;
    auto const host = source.substr(prefix.size(), source.size() - prefix.size() - suffix.size());
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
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
        // Labels play no part in a denial: one deny entry for the origin refuses the command in
        // every window.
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

std::vector<std::string> granted_page_patterns(GrantTable const& table, LocalForm form)
{
    std::vector<std::string> patterns;
    auto const add = [&](std::string pattern) {
        // Many commands can share an origin, so a pattern is added only once, at its first place.
        if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
            patterns.push_back(std::move(pattern));
    };
    for (auto const& [command, entries] : table.allowed) {
        for (auto const& entry : entries) {
            if (entry.origin.kind == OriginContext::Kind::Local)
                add(form == LocalForm::CustomScheme ? "corvid://localhost/*" : "http://corvid.localhost/*");
            else if (is_plain_https_host_pattern(entry.origin.source))
                add(entry.origin.source);
        }
    }
    return patterns;
}

}
