/*
 * Tests conversion between UTF-8 and UTF-16. Valid text must survive both directions, while
 * invalid text is checked one way only, since a replacement character cannot lead back to the
 * original units.
 */
#include "base/utf16.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Utf16, ValidTextMakesTheRoundTrip)
{
    struct Case {
        std::string_view utf8;
        std::u16string_view utf16;
    };
    // U+1F600 lies beyond 16 bits and becomes the pair D83D DE00. The row with a NUL gives its
    // length, because a view made from a plain literal would end there. The last row holds the
    // highest three-byte and four-byte code points.
    Case const cases[] = {
        { "", u"" },
        { "Orvane", u"Orvane" },
        { "V\xC3\xA9rifiez \xC3\xA0", u"V\u00E9rifiez \u00E0" },
        { "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C" },
        { "\xF0\x9F\x98\x80", u"\U0001F600" },
        { std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3) },
        { "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\U0010FFFF" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Utf16, InvalidUtf8IsReplacedNotCut)
{
    struct Case {
        std::string_view utf8;
        std::u16string_view utf16;
    };
    Case const cases[] = {
        { "a\xFF" "b", u"a\uFFFDb" },
        { "\xC3", u"\uFFFD" },                         // cut short at the end
        { "\xE6\x97" "x", u"\uFFFDx" },                 // one replacement for the maximal subpart
        { "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD" },      // an encoded surrogate
        { "\xC0\xAF", u"\uFFFD\uFFFD" },                // overlong
        { "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD" }, // beyond U+10FFFF
        { "ok\x80", u"ok\uFFFD" },
    };
    // PrintToString escapes the invalid bytes, so the failure message stays readable.
    for (auto const& c : cases)
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << testing::PrintToString(std::string(c.utf8));
}

TEST(Utf16, UnpairedSurrogatesAreReplaced)
{
    struct Case {
        // An owning string, because some rows are built from temporaries that a view would
        // outlive.
        std::u16string utf16;
        std::string_view utf8;
    };
    Case const cases[] = {
        { u"a" + std::u16string(1, char16_t(0xD800)) + u"b", "a\xEF\xBF\xBD" "b" },
        { std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD" },
        { std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD" },
        { std::u16string { char16_t(0xDC00), char16_t(0xD800) }, "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { std::u16string { char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00) }, "\xEF\xBF\xBD\xF0\x9F\x98\x80" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
}

}
}
