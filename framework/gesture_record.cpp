/*
 * Keeps the latest navigations, up to a configured count, and judges from them whether a user
 * gesture stands behind an address. A download can also qualify through recent input. Callers pass
 * in the current time.
 */
#include "framework/gesture_record.hpp"

#include <algorithm>
#include <utility>

namespace orvane {

namespace {

std::string_view without_fragment(std::string_view uri)
{
    return uri.substr(0, uri.find('#'));
}

}

void GestureRecord::navigation(std::string uri, bool user_gesture, Clock::time_point now)
{
    if (m_limits.kept_navigations == 0)
        return;
    m_navigations.push_back(Navigation { std::move(uri), user_gesture, now });
    while (m_navigations.size() > m_limits.kept_navigations)
        m_navigations.pop_front();
}

bool GestureRecord::user_gesture_for(std::string_view uri, Match match, Clock::time_point now) const
{
    auto const same = [&](Navigation const& navigation) {
        if (match == Match::IgnoringFragment)
            return without_fragment(navigation.uri) == without_fragment(uri);
        return navigation.uri == uri;
    };
    // Searching from the back lets the newest match decide: a later navigation to the same address
    // without a gesture overrides an earlier one with it.
    auto const latest = std::find_if(m_navigations.rbegin(), m_navigations.rend(), same);
    return latest != m_navigations.rend() && latest->user_gesture
        && now - latest->time <= m_limits.navigation_counts_for;
}

bool GestureRecord::download_has_gesture(std::string_view uri, std::optional<Clock::time_point> last_input,
    Clock::time_point now) const
{
    if (user_gesture_for(uri, Match::Exact, now))
        return true;
    // Input stamped after now is refused, because its negative age would pass the limit.
    return last_input && *last_input <= now && now - *last_input <= m_limits.input_counts_for;
}

}
