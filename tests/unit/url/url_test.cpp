/*
 * Checks Url::parse and the parts it gives back, once against the web-platform-tests parser data
 * and once against short hand-written tables. The conformance data comes through
 * testing::read_wpt_json, whose error reporting is tested first. Each entry is parsed against its
 * own base, then the parts are put into the punctuated form of the data before they are compared.
 * A wrong entry is recorded without ending the loop, so one run lists the mismatches together.
 */
#include "url/url.hpp"
#include "wpt_data.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace orvane {
namespace {

std::string with_prefix(char const* prefix, std::optional<std::string> const& part)
{
    return part && !part->empty() ? prefix + *part : std::string();
}

// A data file that is gone or damaged names itself in the failure.
TEST(UrlConformance, DataFileProblemsNameTheFile)
{
    std::string const missing = ORVANE_TESTDATA_DIR "/wpt/no-such-file.json";
    // The two paths fail at different points of read_wpt_json: the missing file at the open check,
    // the damaged one inside the JSON parser, whose error is caught and thrown again with the path
    // added.
    std::string const damaged = ::testing::TempDir() + "orvane-damaged-data.json";
    {
        std::FILE* file = std::fopen(damaged.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // The text stops where a value should follow, so the file opens and reads normally and
        // only parsing can fail.
        std::fputs("[{\"input\": ", file);
        std::fclose(file);
    }
    for (std::string const& path : {missing, damaged}) {
        try {
            (void)testing::read_wpt_json(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (std::runtime_error const& error) {
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
    }
    std::remove(damaged.c_str());
}

// Guards the wrapper: every entry of the WPT URL parser data (urltestdata.json)
// goes through Url::parse, and what the wrapper copies out of ada must be what
// the data expects. Lone surrogates in the file are read as U+FFFD (see
// wpt_data.hpp); the URL Standard's UTF-8 encoding turns them into U+FFFD as
// well, so the expected results do not change.
TEST(UrlConformance, WptParserData)
{
    auto const data = testing::read_wpt_json(ORVANE_TESTDATA_DIR "/wpt/urltestdata.json");
    std::size_t passed = 0;
    std::size_t entries = 0;
    for (auto const& entry : data) {
        // Array elements that are not objects hold no test case and stay out of the count.
        if (!entry.is_object())
            continue;
        ++entries;
        std::string const input = entry["input"].get<std::string>();
        // Holds the parsed base for the whole iteration, because Url::parse is given a pointer to
        // it below. It stays empty when the entry has no base or a null one.
        std::optional<Url> base;
        bool base_failed = false;
        if (entry.contains("base") && entry["base"].is_string()) {
            auto parsed = Url::parse(entry["base"].get<std::string>());
            if (parsed)
                base = *parsed;
            else
                base_failed = true;
        }
        // A base that does not parse makes the whole entry a failure, without trying the input
        // alone. An absolute input would otherwise succeed and hide the bad base.
        auto const url = base_failed ? Result<Url>(make_error("base")) : Url::parse(input, base ? &*base : nullptr);
        std::string const where = "input `" + input + "` base `" + (entry.contains("base") && entry["base"].is_string() ? entry["base"].get<std::string>() : std::string("null")) + "`";
        if (entry.value("failure", false)) {
            // The message is evaluated only when the expectation fails, which is when url holds a
            // value, so href() is never read from an error.
            EXPECT_FALSE(url) << where << " gave " << url->href();
            passed += url ? 0 : 1;
            continue;
        }
        if (!url) {
            ADD_FAILURE() << where << " failed to parse";
            continue;
        }
        // The && chain stops at the first mismatch. The parts need adapting: scheme() has no
        // colon, an absent host counts as an empty hostname, and a port such as 8443 is compared
        // as decimal text.
        bool ok = url->href() == entry["href"].get<std::string>();
        ok = ok && url->scheme() + ":" == entry["protocol"].get<std::string>();
        ok = ok && url->username() == entry["username"].get<std::string>();
        ok = ok && url->password() == entry["password"].get<std::string>();
        ok = ok && url->host().value_or("") == entry["hostname"].get<std::string>();
        ok = ok && (url->port() ? std::to_string(*url->port()) : "") == entry["port"].get<std::string>();
        ok = ok && url->path() == entry["pathname"].get<std::string>();
        ok = ok && with_prefix("?", url->query()) == entry["search"].get<std::string>();
        ok = ok && with_prefix("#", url->fragment()) == entry["hash"].get<std::string>();
        if (entry.contains("origin"))
            ok = ok && url->origin() == entry["origin"].get<std::string>();
        EXPECT_TRUE(ok) << where << " gave " << url->href() << ", expected " << entry["href"];
        passed += ok ? 1 : 0;
    }
    std::printf("URL parser data: %zu of %zu entries pass\n", passed, entries);
}

TEST(Url, ComponentsAsTheShellUsesThem)
{
    struct Case {
        std::string_view input;
        std::string_view scheme;
        std::optional<std::string_view> host;
        std::optional<std::uint16_t> port;
        std::string_view path;
        std::string_view origin;
    };
    // The rows fix what callers see after normalisation: hosts in lower case and in their ASCII
    // form, port 443 dropped for https but 8443 kept, %2F left encoded in the path, and the origin
    // "null" for the schemes other than https.
    Case const cases[] = {
        { "https://App.Orvane.FR/a%2Fb?x#y", "https", "app.orvane.fr", std::nullopt, "/a%2Fb", "https://app.orvane.fr" },
        { "https://app.orvane.fr:443/", "https", "app.orvane.fr", std::nullopt, "/", "https://app.orvane.fr" },
        { "https://127.0.0.1:8443/x", "https", "127.0.0.1", 8443, "/x", "https://127.0.0.1:8443" },
        { "https://xn--caf-dma.fr/", "https", "xn--caf-dma.fr", std::nullopt, "/", "https://xn--caf-dma.fr" },
        { "https://café.fr/", "https", "xn--caf-dma.fr", std::nullopt, "/", "https://xn--caf-dma.fr" },
        { "mailto:someone@example.com", "mailto", std::nullopt, std::nullopt, "someone@example.com", "null" },
        { "tel:+33123456789", "tel", std::nullopt, std::nullopt, "+33123456789", "null" },
        { "about:blank", "about", std::nullopt, std::nullopt, "blank", "null" },
        { "corvid://localhost/index.html", "corvid", "localhost", std::nullopt, "/index.html", "null" },
    };
    for (auto const& c : cases) {
        auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->scheme(), c.scheme) << c.input;
        EXPECT_EQ(url->host(), c.host ? std::optional<std::string>(*c.host) : std::nullopt) << c.input;
        EXPECT_EQ(url->port(), c.port) << c.input;
        EXPECT_EQ(url->path(), c.path) << c.input;
        EXPECT_EQ(url->origin(), c.origin) << c.input;
    }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteAddress)
{
    // Without a base, the first three have no scheme to start from. The others have one but fail
    // on the host: empty, containing a space, or an IPv6 bracket left open.
    for (std::string_view input : { "", "/relative", "app.orvane.fr", "https://", "https://exa mple.com/", "http://[::1/" })
        EXPECT_FALSE(Url::parse(input)) << input;
    auto base = Url::parse("https://app.orvane.fr/a/b");
    ASSERT_TRUE(base);
    // Resolving against /a/b first drops the last segment b, then ".." removes a, which leaves /c
    // with the new query d.
    auto relative = Url::parse("../c?d", &*base);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->href(), "https://app.orvane.fr/c?d");
}

}
}
