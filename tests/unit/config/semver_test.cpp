/*
 * Checks which version texts the parser accepts and how it splits them, then compares the built-in
 * configuration with the product's expected values.
 */
#include "config/embedded.hpp"
#include "config/semver.hpp"

#include <gtest/gtest.h>

using namespace orvane;

TEST(SemanticVersion, ParsesAndRefuses)
{
    struct Case {
        char const* text;
        bool ok;
        SemanticVersion expected;
    };
    // Exactly three numbers are required, with no leading zero, so 01.2.3 fails. After '-' comes
    // the pre-release and after '+' the build text; an empty pre-release, or an empty part in one
    // as in a..b, is refused.
    Case const cases[] = {
        { "0.6.0", true, { 0, 6, 0, "", "" } },
        { "1.2.3-beta.1+build.5", true, { 1, 2, 3, "beta.1", "build.5" } },
        { "10.20.30+meta", true, { 10, 20, 30, "", "meta" } },
        { "1.2", false, {} },
        { "1.2.3.4", false, {} },
        { "01.2.3", false, {} },
        { "1.2.x", false, {} },
        { "1.2.3-", false, {} },
        { "1.2.3-a..b", false, {} },
        { "", false, {} },
    };
    for (auto const& c : cases) {
        auto const parsed = parse_semantic_version(c.text);
        // Must hold before the value is read below, as a refused text leaves none.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*parsed, c.expected) << c.text;
        }
    }
}

TEST(EmbeddedConfiguration, HoldsTheProductRecords)
{
    auto const config = build_embedded_configuration({});
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->config().product_name, "Orvane");
    EXPECT_EQ(config->config().version, "0.6.0");
    EXPECT_EQ(config->config().frontend_location, "../offline");
    EXPECT_EQ(config->config().installer_icons.size(), 5u);
    // The version is held twice, as text above and in parsed form here, and both must say 0.6.0.
    EXPECT_EQ(config->package().version, (SemanticVersion { 0, 6, 0, "", "" }));
    EXPECT_EQ(config->package().authors, "Belmora");
    EXPECT_EQ(config->package().description, "Orvane pour Windows");
    EXPECT_EQ(config->package().package_name, "orvane");
    EXPECT_EQ(config->isolation(), IsolationMode::Brownfield);
    EXPECT_EQ(config->page_api_scripts().size(), 3u);
}
