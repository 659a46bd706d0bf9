/*
 * Keeps an allowance of hand-offs: admit credits the whole intervals that have passed, up to the
 * burst, then spends one if any is left.
 */
#include "window/hand_off_limiter.hpp"

#include <algorithm>
#include <cassert>

namespace orvane {

HandOffLimiter::HandOffLimiter(std::function<Clock::time_point()> now, int burst, Clock::duration interval)
    : m_now(std::move(now))
    , m_burst(std::max(1, burst))
    , m_interval(std::max(interval, Clock::duration(1)))
    , m_available(m_burst)
{
    assert(m_now);
}

bool HandOffLimiter::admit()
{
    auto const now = m_now();
    if (m_available < m_burst && now > m_refill_from) {
        auto const earned = (now - m_refill_from) / m_interval;
        if (earned > 0) {
            m_available = static_cast<int>(std::min<decltype(earned)>(m_burst, m_available + earned));
            // Only whole intervals move the start: with 10 s intervals, 25 s earn 2 and advance it
            // by 20 s, so the other 5 s still count.
            m_refill_from += earned * m_interval;
        }
    }
    if (m_available == 0)
        return false;
    // A full allowance does not grow: its refill starts with this hand-off.
    if (m_available == m_burst)
        m_refill_from = now;
    --m_available;
    return true;
}

}
