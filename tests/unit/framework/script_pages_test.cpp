/*
 * Checks which document addresses a set of match patterns admits, what is left when no pattern is
 * usable, and how an address is cut down to its origin. The first test runs a table of addresses
 * against the shared patterns, while the other two bring their own input.
 */
#include "framework/script_pages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvane {
namespace {

// One https and one http pattern, both without a port, so the table can swap scheme, host and port
// between them.
std::vector<std::string> const patterns = { "https://app.orvane.fr/*", "http://corvid.localhost/*" };

TEST(ScriptPages, AdmitsOnlyDocumentsOfThePatternsOwnSchemeHostAndPort)
{
    struct Case {
        std::string_view address;
        bool admitted;
    };
    // A pattern without a port stands for its scheme's default: 443 on https and 80 on http are
    // admitted, 8443 and 8080 are not. Letter case in scheme and host makes no difference, and a
    // host that merely begins with an admitted one is still another host.
    constexpr Case cases[] = {
        { "https://app.orvane.fr/", true },
        { "https://app.orvane.fr/any/page?q=1#top", true },
        { "HTTPS://APP.ORVANE.FR/", true },
        { "https://app.orvane.fr:443/", true },
        { "http://corvid.localhost/index.html", true },
        { "http://app.orvane.fr/", false },
        { "https://app.orvane.fr:8443/", false },
        { "https://app.orvane.fr.example.test/", false },
        { "https://other.orvane.fr/", false },
        { "https://corvid.localhost/", false },
        { "http://corvid.localhost:80/", true },
        { "http://corvid.localhost:8080/", false },
        { "about:blank", false },
        { "data:text/html,x", false },
        { "", false },
        { "not an address", false },
    };
    ScriptPages const pages(patterns);
    for (auto const& c : cases)
        EXPECT_EQ(pages.admits(c.address), c.admitted) << c.address;
}

TEST(ScriptPages, WithoutPatternsNoDocumentIsAScriptPage)
{
    // Neither string yields a pattern. The second puts quotes and script text after a real host,
    // so that host must stay refused and the text must not turn up in what wrap returns.
    ScriptPages const none({ "not a pattern", "https://a.test/*'; alert(1); '/*" });
    EXPECT_FALSE(none.admits("https://a.test/"));
    // With nothing usable the list still holds one placeholder entry, and a null pointer ends the
    // array.
    EXPECT_STREQ(none.list()[0], "orvane-none://none/*");
    EXPECT_EQ(none.list()[1], nullptr);
    EXPECT_EQ(none.wrap("x").find("alert"), std::string::npos);
}

TEST(ScriptPages, DocumentOriginKeepsOnlyAPortOtherThanTheDefault)
{
    // 443 is the https default and is dropped, while 8080 on http is kept. A mailto address has no
    // host and gives an empty string.
    EXPECT_EQ(ScriptPages::document_origin("https://a.test:443/x"), "https://a.test");
    EXPECT_EQ(ScriptPages::document_origin("http://a.test:8080/x"), "http://a.test:8080");
    EXPECT_EQ(ScriptPages::document_origin("mailto:a@b.test"), "");
}

}
}
