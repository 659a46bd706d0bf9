/*
 * Checks how a custom scheme's address passes between two forms: the web form, plain http with the
 * scheme as a subdomain of localhost, and the internal form, the scheme itself with localhost as
 * host. One test converts addresses to the internal form, the other builds a request filter in the
 * web form.
 */
#include "framework/win/scheme_address_win.hpp"

#include <gtest/gtest.h>

namespace orvane::win {
namespace {

TEST(SchemeAddress, WebFormBecomesTheInternalForm)
{
    std::vector<std::string> const schemes { "corvid", "ipc" };
    struct Case {
        char const* address;
        char const* internal; // nullptr: not one of ours
    };
    // Scheme and host match in any letter case and come out in lower case, while the rest is
    // copied as it is: /Path keeps its capital, %3A stays encoded and an absent path stays absent.
    // Https, a port, a longer host or an unlisted scheme gives no result, nor does an address
    // already in internal form.
    Case const cases[] = {
        { "http://corvid.localhost/", "corvid://localhost/" },
        { "http://corvid.localhost", "corvid://localhost" },
        { "http://corvid.localhost/index.html?x=1#top", "corvid://localhost/index.html?x=1#top" },
        { "https://corvid.localhost/a/b", nullptr },
        { "HTTP://Corvid.LocalHost/Path", "corvid://localhost/Path" },
        { "http://ipc.localhost/plugin%3Anotification%7Cnotify", "ipc://localhost/plugin%3Anotification%7Cnotify" },
        { "http://corvid.localhost?q", "corvid://localhost?q" },
        { "http://corvid.localhost.example/", nullptr },
        { "http://corvid.localhost:8080/", nullptr },
        { "http://notcorvid.localhost/", nullptr },
        { "http://localhost/", nullptr },
        { "ftp://corvid.localhost/", nullptr },
        { "corvid://localhost/", nullptr },
        { "https://app.orvane.fr/", nullptr },
        { "", nullptr },
    };
    for (auto const& c : cases) {
        auto const internal = internal_scheme_address(c.address, schemes);
        // The fallback text turns an absent result into a readable mismatch.
        if (c.internal)
            EXPECT_EQ(internal.value_or("<none>"), c.internal) << c.address;
        else
            EXPECT_FALSE(internal) << c.address << " -> " << internal.value_or("");
    }
}

TEST(SchemeAddress, FilterCoversTheWebForm)
{
    EXPECT_EQ(scheme_request_filter("corvid"), "http://corvid.localhost/*");
}

}
}
