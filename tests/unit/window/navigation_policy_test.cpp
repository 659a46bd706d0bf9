#include "url/url.hpp"
#include "window/hand_off_limiter.hpp"
#include "window/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane {
namespace {

class RecordingOpener final : public Opener {
public:
    Result<> open_address(std::string_view target, std::optional<std::string_view> program) override
    {
        opened.emplace_back(target);
        programs.push_back(program.has_value());
        if (fail)
            return make_error("no handler");
        return {};
    }
    std::vector<std::string> opened;
    std::vector<bool> programs;
    bool fail = false;
};

struct Case {
    char const* address;
    bool allowed;
    char const* handed_off;  // the normalised text given to the opener, or null
};

// Home host "app.orvane.fr", as the setup step captures it.
constexpr Case cases[] = {
    // Pages of the remote application, whatever the scheme, port or query.
    { "https://app.orvane.fr", true, nullptr },
    { "https://app.orvane.fr/", true, nullptr },
    { "https://APP.Orvane.FR/inbox", true, nullptr },
    { "https://app.orvane.fr:443/inbox?x=1#y", true, nullptr },
    { "https://app.orvane.fr:8443/", true, nullptr },
    { "http://app.orvane.fr/", true, nullptr },
    { "wss://app.orvane.fr/socket", true, nullptr },
    { "https://user:pw@app.orvane.fr/", true, nullptr },
    // The sign-in prefix: on the path alone, byte for byte, no segment rule.
    { "https://app.orvane.fr/api/google/connect", false, "https://app.orvane.fr/api/google/connect" },
    { "https://app.orvane.fr/api/google/connect/callback", false, "https://app.orvane.fr/api/google/connect/callback" },
    { "https://app.orvane.fr/api/google/connected", false, "https://app.orvane.fr/api/google/connected" },
    { "https://app.orvane.fr/api/google/connect?next=%2F#top", false, "https://app.orvane.fr/api/google/connect?next=%2F#top" },
    { "http://app.orvane.fr:81/api/google/connect", false, "http://app.orvane.fr:81/api/google/connect" },
    { "https://app.orvane.fr/api/google/connec", true, nullptr },
    { "https://app.orvane.fr/API/google/connect", true, nullptr },
    { "https://app.orvane.fr/%61pi/google/connect", true, nullptr },
    { "https://app.orvane.fr/x/api/google/connect", true, nullptr },
    { "https://app.orvane.fr/?/api/google/connect", true, nullptr },
    // The parser resolves dot segments before the comparison.
    { "https://app.orvane.fr/x/../api/google/connect", false, "https://app.orvane.fr/api/google/connect" },
    // The sign-in path with another scheme: refused, nothing opened.
    { "wss://app.orvane.fr/api/google/connect", false, nullptr },
    { "ftp://app.orvane.fr/api/google/connect", false, nullptr },
    // Other hosts, sub-domains and the trailing-dot form are different hosts.
    { "https://example.com/a?b#c", false, "https://example.com/a?b#c" },
    { "HTTPS://Example.COM", false, "https://example.com/" },
    { "https://beta.app.orvane.fr/", false, "https://beta.app.orvane.fr/" },
    { "https://app.orvane.fr./", false, "https://app.orvane.fr./" },
    { "https://orvane.fr/", false, "https://orvane.fr/" },
    { "http://127.0.0.1/", false, "http://127.0.0.1/" },
    { "https://xn--bcher-kva.example/", false, "https://xn--bcher-kva.example/" },
    { "https://bücher.example/", false, "https://xn--bcher-kva.example/" },
    // E-mail and telephone addresses.
    { "mailto:someone@example.com?subject=Hi%20there", false, "mailto:someone@example.com?subject=Hi%20there" },
    { "MAILTO:a@b", false, "mailto:a@b" },
    // Only the standard header fields go to the mail client, in their order
    // and encoding; names are matched without case, percent-decoded.
    { "mailto:a@b?to=c@d&CC=e@f&bcc=g@h&Subject=s&body=x%20y", false, "mailto:a@b?to=c@d&CC=e@f&bcc=g@h&Subject=s&body=x%20y" },
    { "mailto:a@b?attach=/etc/passwd&subject=s", false, "mailto:a@b?subject=s" },
    { "mailto:a@b?subject=s&attachment=%2Fhome&%61ttach=x&in-reply-to=y&body=b", false, "mailto:a@b?subject=s&body=b" },
    { "mailto:a@b?%53ubject=s&&x&=y", false, "mailto:a@b?%53ubject=s" },
    { "mailto:a@b?attach=x", false, "mailto:a@b" },
    { "mailto:a@b,c@d?body=1#frag", false, "mailto:a@b,c@d?body=1" },
    { "mailto:?to=a@b&subject=%26attach%3Dx", false, "mailto:?to=a@b&subject=%26attach%3Dx" },
    { "tel:+33 1 23 45 67 89", false, "tel:+33 1 23 45 67 89" },
    // Quotes and backslashes, which an opaque path keeps, are encoded: a
    // handler's quoted command line cannot be broken out of.
    { "mailto:a@b\" --evil \"x", false, "mailto:a@b%22 --evil %22x" },
    { "mailto:\"a b\"@example.com?subject=\"s\"&body=\\", false, "mailto:%22a b%22@example.com?subject=%22s%22&body=%5C" },
    { "tel:1\\\" x", false, "tel:1%5C%22 x" },
    { "https://example.com/?q=\\#\\", false, "https://example.com/?q=\\#\\" },
    // Every other scheme: refused with no side effect.
    { "about:blank", false, nullptr },
    { "data:text/html,<p>hi</p>", false, nullptr },
    { "blob:https://app.orvane.fr/6c1f", false, nullptr },
    { "file:///etc/passwd", false, nullptr },
    { "ftp://example.com/file", false, nullptr },
    { "ws://example.com/", false, nullptr },
    { "javascript:alert(1)", false, nullptr },
    { "corvid://localhost/index.html", false, nullptr },
    { "sms:+331234", false, nullptr },
};

TEST(NavigationPolicy, DecisionTable)
{
    for (auto const& c : cases) {
        RecordingOpener opener;
        NavigationPolicy const policy("app.orvane.fr", opener);
        auto const address = Url::parse(c.address);
        ASSERT_TRUE(address) << c.address;
        EXPECT_EQ(policy.decide(*address), c.allowed) << c.address;
        if (c.handed_off) {
            EXPECT_EQ(opener.opened, std::vector<std::string> { c.handed_off }) << c.address;
            EXPECT_EQ(opener.programs, std::vector<bool> { false }) << c.address << ": no program is named";
        } else {
            EXPECT_TRUE(opener.opened.empty()) << c.address << " opened " << opener.opened.front();
        }
    }
}

TEST(NavigationPolicy, AFailingHandOffStillRefuses)
{
    RecordingOpener opener;
    opener.fail = true;
    NavigationPolicy const policy("app.orvane.fr", opener);
    for (char const* address : { "https://example.com/", "mailto:a@b", "https://app.orvane.fr/api/google/connect" }) {
        EXPECT_FALSE(policy.decide(*Url::parse(address))) << address;
    }
    EXPECT_EQ(opener.opened.size(), 3u);
}

TEST(NavigationPolicy, HostileAddressesReachTheOpenerOnlyInTheirNormalisedForm)
{
    // Spaces, quotes, non-ASCII text and 64 KB of query: the opener gets the
    // parser's serialisation, percent-encoded, never the raw text.
    std::string const long_query(64 * 1024, 'a');
    struct Hostile {
        std::string address;
        std::string expected;
    };
    std::vector<Hostile> const hostile = {
        { "https://example.com/a b\"c'd`e$(f);g|h", "https://example.com/a%20b%22c'd%60e$(f);g|h" },
        { "https://example.com/é?q=ü", "https://example.com/%C3%A9?q=%C3%BC" },
        { "https://example.com/?" + long_query, "https://example.com/?" + long_query },
    };
    for (auto const& h : hostile) {
        RecordingOpener opener;
        NavigationPolicy const policy("app.orvane.fr", opener);
        EXPECT_FALSE(policy.decide(*Url::parse(h.address)));
        ASSERT_EQ(opener.opened.size(), 1u);
        EXPECT_EQ(opener.opened.front(), h.expected);
    }
}

TEST(NavigationPolicy, AnEmptyHomeHostAllowsNoHostlessAddress)
{
    RecordingOpener opener;
    NavigationPolicy const policy("", opener);
    EXPECT_FALSE(policy.decide(*Url::parse("about:blank")));
    EXPECT_FALSE(policy.decide(*Url::parse("https://app.orvane.fr/")));
}

// A clock the tests move by hand.
struct ManualClock {
    HandOffLimiter::Clock::time_point now {};
    std::function<HandOffLimiter::Clock::time_point()> source()
    {
        return [this] { return now; };
    }
};

TEST(HandOffLimiter, ABurstThenOnePerIntervalAndTheAllowanceRefillsToTheBurstOnly)
{
    using namespace std::chrono_literals;
    ManualClock clock;
    HandOffLimiter limiter(clock.source(), 3, 10s);
    // A loop every 200 ms for a minute: three at once, then one per 10 s.
    std::vector<int> admitted_at;
    for (int step = 0; step < 300; ++step) {
        clock.now = HandOffLimiter::Clock::time_point {} + step * 200ms;
        if (limiter.admit())
            admitted_at.push_back(step * 200);
    }
    EXPECT_EQ(admitted_at, (std::vector<int> { 0, 200, 400, 10000, 20000, 30000, 40000, 50000 }));

    // A long quiet spell gives back the burst, and no more than it.
    clock.now += 10min;
    int burst = 0;
    while (limiter.admit())
        ++burst;
    EXPECT_EQ(burst, 3);
    // No clock turned backwards gives anything back.
    clock.now -= 1h;
    EXPECT_FALSE(limiter.admit());
}

TEST(NavigationPolicy, HandOffsWithoutAGestureAreBoundedAndThoseOfOtherFramesNeedOne)
{
    using namespace std::chrono_literals;
    ManualClock clock;
    RecordingOpener opener;
    NavigationPolicy const policy("app.orvane.fr", opener, HandOffLimiter(clock.source(), 3, 10s));
    auto const away = *Url::parse("https://example.com/");
    auto const sign_in = *Url::parse("https://app.orvane.fr/api/google/connect");
    NavigationInitiator const gesture { true, false };
    NavigationInitiator const other_frame { false, true };
    NavigationInitiator const other_frame_with_gesture { true, true };

    struct Step {
        Url const& address;
        NavigationInitiator initiator;
        bool opened;
    };
    Step const steps[] = {
        // Another frame without a gesture never opens anything, and takes
        // nothing from the allowance.
        { sign_in, other_frame, false },
        { away, other_frame, false },
        { away, other_frame_with_gesture, true },
        // Three without a gesture, then the allowance is spent ...
        { away, {}, true },
        { sign_in, {}, true },
        { away, {}, true },
        { away, {}, false },
        { sign_in, {}, false },
        // ... but what the user asked for always goes out.
        { away, gesture, true },
        { sign_in, gesture, true },
    };
    std::size_t expected = 0;
    for (auto const& step : steps) {
        EXPECT_FALSE(policy.decide(step.address, step.initiator));
        expected += step.opened ? 1 : 0;
        EXPECT_EQ(opener.opened.size(), expected) << step.address.href() << " gesture " << step.initiator.user_gesture
                                                  << " other frame " << step.initiator.other_frame;
    }
    // Pages of the home host are allowed whatever started them.
    EXPECT_TRUE(policy.decide(*Url::parse("https://app.orvane.fr/inbox"), other_frame));
    clock.now += 10s;
    EXPECT_FALSE(policy.decide(away));
    EXPECT_EQ(opener.opened.size(), expected + 1);
}

}
}
