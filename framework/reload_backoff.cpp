/*
 * Turns the number of recent process ends into a wait: 0, 1, 2, 4 and so on to 32 seconds, then
 * 60.
 */
#include "framework/reload_backoff.hpp"

#include <algorithm>

namespace orvane {

ReloadBackoff::ReloadBackoff(std::function<Clock::time_point()> now)
    : m_now(std::move(now))
{
}

ReloadBackoff::Clock::duration ReloadBackoff::next_wait()
{
    auto const now = m_now();
    if (m_ends > 0 && now - m_reloaded_at >= stable_after)
        m_ends = 0;
    Clock::duration wait = Clock::duration::zero();
    if (m_ends > 0) {
        wait = first_wait;
        for (int i = 1; i < m_ends && wait < longest_wait; ++i)
            wait *= 2;
        wait = std::min(wait, longest_wait);
    }
    ++m_ends;
    // Uptime is measured from the planned reload, so the wait itself does not count towards it.
    m_reloaded_at = now + wait;
    return wait;
}

}
