/*
 * Decides, against made-up times, when a navigation or a download counts as started by the user.
 * Each case feeds timed navigations, oldest first, into a fresh GestureRecord and then asks about
 * one address at a chosen moment, so nothing waits for real time. A navigation is judged by the
 * latest entry for its address, and an entry can be lost by age or by newer ones pushing it out. A
 * download has a second way to qualify, through recent input, even when its navigation carried no
 * gesture.
 */
#include "framework/gesture_record.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

using Clock = GestureRecord::Clock;
using Match = GestureRecord::Match;

// Well past the clock's zero, so a time such as start - 1ms is still an ordinary positive one.
Clock::time_point const start = Clock::time_point() + 1000h;

// Four navigations are kept, a navigation counts for 10 s and input for 5 s. The cases below sit
// on both sides of these edges.
GestureRecord::Limits const limits { 4, 10s, 5s };

struct Step {
    std::string uri;
    bool gesture;
    std::chrono::milliseconds at;
};

}

TEST(GestureRecord, TheLatestNavigationToAnAddressDecides)
{
    struct Case {
        char const* name;
        std::vector<Step> steps;
        std::string asked;
        Match match;
        std::chrono::milliseconds asked_at;
        bool gesture;
    };
    // Both time edges are inclusive or not by one millisecond: 10s still counts, 10001ms does not.
    // At 12s the latest click, made at 1s, is 11 s old, and the older one behind it cannot help.
    // With four places, a fifth navigation pushes the click out, while three later ones leave it
    // in.
    Case const cases[] = {
        { "a click", { { "https://a/f", true, 0ms } }, "https://a/f", Match::Exact, 1s, true },
        { "no gesture", { { "https://a/f", false, 0ms } }, "https://a/f", Match::Exact, 1s, false },
        { "nothing recorded", {}, "https://a/f", Match::Exact, 0ms, false },
        { "another address", { { "https://a/g", true, 0ms } }, "https://a/f", Match::Exact, 1s, false },
        { "just in time", { { "https://a/f", true, 0ms } }, "https://a/f", Match::Exact, 10s, true },
        { "too late", { { "https://a/f", true, 0ms } }, "https://a/f", Match::Exact, 10001ms, false },
        { "a later script navigation takes the gesture away",
            { { "https://a/f", true, 0ms }, { "https://a/f", false, 1s } }, "https://a/f", Match::Exact, 2s, false },
        { "a later click gives it back",
            { { "https://a/f", false, 0ms }, { "https://a/f", true, 1s } }, "https://a/f", Match::Exact, 2s, true },
        { "an old click behind a stale latest one",
            { { "https://a/f", true, 0ms }, { "https://a/f", true, 1s } }, "https://a/f", Match::Exact, 12s, false },
        { "the fragment counts when exact", { { "https://a/f#x", true, 0ms } }, "https://a/f", Match::Exact, 1s, false },
        { "a request has no fragment", { { "https://a/f#x", true, 0ms } }, "https://a/f", Match::IgnoringFragment, 1s, true },
        { "fragments on both sides", { { "https://a/f#x", true, 0ms } }, "https://a/f#y", Match::IgnoringFragment, 1s, true },
        { "the path still counts", { { "https://a/f#x", true, 0ms } }, "https://a/g", Match::IgnoringFragment, 1s, false },
        { "only the kept ones count",
            { { "https://a/f", true, 0ms }, { "https://a/1", false, 0ms }, { "https://a/2", false, 0ms },
                { "https://a/3", false, 0ms }, { "https://a/4", false, 0ms } },
            "https://a/f", Match::Exact, 1s, false },
        { "the oldest kept one counts",
            { { "https://a/f", true, 0ms }, { "https://a/1", false, 0ms }, { "https://a/2", false, 0ms },
                { "https://a/3", false, 0ms } },
            "https://a/f", Match::Exact, 1s, true },
    };
    for (auto const& c : cases) {
        // A new record per case, since entries left from one case would change the answer of the
        // next.
        GestureRecord record(limits);
        for (auto const& step : c.steps)
            record.navigation(step.uri, step.gesture, start + step.at);
        EXPECT_EQ(record.user_gesture_for(c.asked, c.match, start + c.asked_at), c.gesture) << c.name;
    }
}

TEST(GestureRecord, ADownloadCountsTheNavigationToItOrRecentInput)
{
    struct Case {
        char const* name;
        std::optional<std::chrono::milliseconds> input_at;
        bool navigated_with_gesture;
        bool gesture;
    };
    // Asked at 8s, the navigation made at start is still within its 10 s, so its own flag decides.
    // Input at 3s is exactly 5 s old and counts, at 2999ms it is 5.001 s old and does not.
    Case const cases[] = {
        { "neither", std::nullopt, false, false },
        { "the navigation", std::nullopt, true, true },
        { "input a moment ago", 7s, false, true },
        { "input just in time", 3s, false, true },
        { "input too long ago", 2999ms, false, false },
        // A clock read before the navigation time must not pass for recent.
        { "input after now", 9s, false, false },
    };
    for (auto const& c : cases) {
        GestureRecord record(limits);
        record.navigation("https://a/file", c.navigated_with_gesture, start);
        std::optional<Clock::time_point> input;
        if (c.input_at)
            input = start + *c.input_at;
        EXPECT_EQ(record.download_has_gesture("https://a/file", input, start + 8s), c.gesture) << c.name;
    }
}

TEST(GestureRecord, WithoutAnInputWindowInputNeverCounts)
{
    // With a window of zero the input's age must be zero too: 1 ms old fails, while input at the
    // very moment of asking passes.
    GestureRecord record({ 64, 60s, 0s });
    EXPECT_FALSE(record.download_has_gesture("https://a/file", start - 1ms, start));
    EXPECT_TRUE(record.download_has_gesture("https://a/file", start, start));
    EXPECT_FALSE(record.download_has_gesture("https://a/file#x", std::nullopt, start));
}
