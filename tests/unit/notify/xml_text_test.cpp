/*
 * Checks that XML escaping replaces ampersands and angle brackets in both modes, and quotes only
 * with XmlQuotes::Escape, for a returned string as well as for text appended to an existing one.
 */
#include "notify/xml_text.hpp"

#include <gtest/gtest.h>

using namespace orvane::notify;

TEST(XmlText, MarkupCharactersBecomeEntitiesQuotesOnlyWhenAsked)
{
    struct Case {
        std::string_view text;
        std::string_view kept;      // XmlQuotes::Keep
        std::string_view escaped;   // XmlQuotes::Escape
    };
    // The last row passes its length of 10 because a view made from the bare literal would stop at
    // the embedded nul, after 3 characters.
    constexpr Case cases[] = {
        { "", "", "" },
        { "plain text, é and 😀", "plain text, é and 😀", "plain text, é and 😀" },
        { "a & b", "a &amp; b", "a &amp; b" },
        // An existing entity is text like any other: it is escaped again.
        { "&amp;", "&amp;amp;", "&amp;amp;" },
        { "</text><launch a=\"b\">", "&lt;/text&gt;&lt;launch a=\"b\"&gt;", "&lt;/text&gt;&lt;launch a=&quot;b&quot;&gt;" },
        { "it's \"quoted\"", "it's \"quoted\"", "it&apos;s &quot;quoted&quot;" },
        { std::string_view("nul\0inside", 10), std::string_view("nul\0inside", 10), std::string_view("nul\0inside", 10) },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(xml_escaped(c.text, XmlQuotes::Keep), c.kept) << c.text;
        EXPECT_EQ(xml_escaped(c.text, XmlQuotes::Escape), c.escaped) << c.text;
    }
    // Only the appended text is escaped; what the string already held stays as it is.
    std::string out = "<b>";
    append_xml_escaped(out, "<", XmlQuotes::Keep);
    EXPECT_EQ(out, "<b>&lt;");
}
