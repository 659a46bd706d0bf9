#pragma once

#include <chrono>
#include <functional>

namespace orvane {

// Bounds how often the desktop is asked to open a handler without the user
// having acted: a small burst goes out at once, after that one more each
// interval. A page or frame that navigates in a loop can then open a few
// browser tabs or mail composers, not one every few hundred milliseconds.
class HandOffLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int default_burst = 3;
    static constexpr Clock::duration default_interval = std::chrono::seconds(10);

    explicit HandOffLimiter(std::function<Clock::time_point()> now = Clock::now, int burst = default_burst,
        Clock::duration interval = default_interval);

    // Whether one hand-off the user did not ask for may go out now; when it
    // may, it counts against the allowance.
    bool admit();

private:
    std::function<Clock::time_point()> m_now;
    int m_burst;
    Clock::duration m_interval;
    int m_available;
    // When the allowance last began to refill.
    Clock::time_point m_refill_from {};
};

}
