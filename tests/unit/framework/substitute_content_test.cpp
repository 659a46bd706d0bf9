/*
 * Replays engine reports into a SubstituteContent and checks whether the substitute counts as what
 * is on show. Asking starts a wait, which the next commit or successful load ends in its favour
 * and a failure, a let-through navigation or a reset ends against it. Once it shows, another
 * commit or a let-through navigation takes it away, but a failed later load does not. The table
 * covers both report styles, commits as well as navigations with completions, while the second
 * test looks at the return values.
 */
#include "framework/substitute_content.hpp"

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

using namespace orvane;

namespace {

// What the engine reports, in the order a backend feeds it.
enum class Event { Asked, OwnBlank, OwnData, PageNavigation, LetThrough, Committed, Succeeded, Failed, Reset };

// Drops what own_navigation and load_ended return, so the table judges by shown() alone.
void feed(SubstituteContent& content, Event event)
{
    switch (event) {
    case Event::Asked:
        content.asked();
        return;
    case Event::OwnBlank:
        content.own_navigation("about:blank");
        return;
    case Event::OwnData:
        content.own_navigation("data:text/html,x");
        return;
    case Event::PageNavigation:
        content.own_navigation("https://app/");
        return;
    case Event::LetThrough:
        content.navigation_let_through();
        return;
    case Event::Committed:
        content.committed();
        return;
    case Event::Succeeded:
        content.load_ended(true);
        return;
    case Event::Failed:
        content.load_ended(false);
        return;
    case Event::Reset:
        content.reset();
        return;
    }
}

}

TEST(SubstituteContent, WhatShowsAfterWhatTheEngineReported)
{
    using enum Event;
    struct Case {
        char const* name;
        std::vector<Event> events;
        bool shown;
    };
    // Asking again forgets an earlier commit: after Asked, Committed, Asked, a failure leaves
    // nothing on show. In the case with three commits, the second takes the substitute away and
    // the third, following a new Asked, brings it back.
    Case const cases[] = {
        { "nothing asked", {}, false },
        { "asked, not yet loaded", { Asked }, false },
        // WebKitGTK: the substitute's own load commits.
        { "committed", { Asked, Committed }, true },
        { "committed, then finished", { Asked, Committed, Succeeded }, true },
        { "a later page commits", { Asked, Committed, Committed }, false },
        { "a later load fails", { Asked, Committed, Failed }, true },
        { "its own load fails", { Asked, Failed }, false },
        { "its own load fails after it committed once before", { Asked, Committed, Asked, Failed }, false },
        { "a refused document is undone", { Asked, Committed, Reset }, false },
        { "asked again, committed again", { Asked, Committed, Committed, Asked, Committed }, true },
        // WebView2: the substitute's own navigation, then its completion.
        { "navigation completed", { Asked, OwnBlank, Succeeded }, true },
        { "data navigation completed", { Asked, OwnData, Succeeded }, true },
        { "navigation failed", { Asked, OwnBlank, Failed }, false },
        { "a page navigation is let through before", { Asked, LetThrough, Succeeded }, false },
        { "a page navigation is let through after", { Asked, OwnBlank, Succeeded, LetThrough }, false },
        { "a later navigation fails", { Asked, OwnBlank, Succeeded, Failed }, true },
        { "the web view is rebuilt", { Asked, OwnBlank, Reset, Succeeded }, false },
        { "finished without any navigation", { Asked, Succeeded }, true },
    };
    for (auto const& c : cases) {
        // State carries over from event to event, so a case must start from an untouched object.
        SubstituteContent content;
        for (auto event : c.events)
            feed(content, event);
        EXPECT_EQ(content.shown(false), c.shown) << c.name;
        // Another load under way overrides everything, even in the cases that expect the
        // substitute to show.
        EXPECT_FALSE(content.shown(true)) << c.name << ", with another load under way";
    }
}

TEST(SubstituteContent, OnlyTheFirstBlankOrDataNavigationAfterAskingIsItsOwn)
{
    SubstituteContent content;
    EXPECT_FALSE(content.own_navigation("about:blank")) << "nothing asked";
    content.asked();
    // Refused addresses do not use up the claim: after three of them the real about:blank is still
    // accepted. That address has to match as a whole, so a trailing letter is enough to refuse it.
    EXPECT_FALSE(content.own_navigation("https://app/"));
    EXPECT_FALSE(content.own_navigation("about:blankx"));
    EXPECT_FALSE(content.own_navigation("DATA:text/html,x")) << "the engine reports the scheme in lower case";
    EXPECT_TRUE(content.own_navigation("about:blank"));
    EXPECT_FALSE(content.own_navigation("about:blank")) << "a page's own about:blank afterwards is the page's";
    // True marks the end of the substitute's own load. It is returned once, as the claim is
    // settled by then.
    EXPECT_TRUE(content.load_ended(true));
    EXPECT_FALSE(content.load_ended(true)) << "a later load is not the substitute's";
    // A new request opens a new claim, although the previous one was used up.
    content.asked();
    EXPECT_TRUE(content.own_navigation("data:text/html,x"));
}
