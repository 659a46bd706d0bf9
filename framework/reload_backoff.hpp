#pragma once

#include <chrono>
#include <functional>

namespace orvane {

// How long to wait before loading a page again after its web process ended.
// The first time it comes back at once; if it ends again soon after, each
// reload waits twice as long as the one before, up to a minute, so a page
// that crashes its process on load cannot keep the machine busy. A page that
// stays up for a while starts the count afresh.
class ReloadBackoff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration first_wait = std::chrono::seconds(1);
    static constexpr Clock::duration longest_wait = std::chrono::seconds(60);
    static constexpr Clock::duration stable_after = std::chrono::seconds(60);

    explicit ReloadBackoff(std::function<Clock::time_point()> now = Clock::now);

    // The wait before the reload that follows a process end now.
    Clock::duration next_wait();

private:
    std::function<Clock::time_point()> m_now;
    int m_ends = 0;
    Clock::time_point m_reloaded_at {};
};

}
