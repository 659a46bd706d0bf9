#include "url/url.hpp"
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
    { "tel:+33 1 23 45 67 89", false, "tel:+33 1 23 45 67 89" },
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

}
}
