/*
 * Checks glob patterns by compiling each one and then asking the result whether it covers a whole
 * label. Compilation can fail, so the matching tests assert success before they dereference the
 * result, while malformed patterns are expected to stop at that step. No state passes between the
 * tests.
 */
#include "url/glob.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(Glob, MatchesWholeLabels)
{
    struct Case {
        std::string_view pattern;
        std::string_view label;
        bool matches;
    };
    // For "a*b" against "abab", a star that takes nothing finds a "b" at once but leaves "ab"
    // over. The matcher must go back and let the star take "ba" before the last "b" fits.
    constexpr Case cases[] = {
        { "main", "main", true },
        { "main", "main2", false },
        { "main", "xmain", false },
        { "main", "Main", false },
        { "main", "", false },
        { "", "", true },
        { "", "main", false },
        { "*", "", true },
        { "*", "anything", true },
        { "main*", "main", true },
        { "main*", "main-settings", true },
        { "*-view", "main-view", true },
        { "*-view", "main-view-2", false },
        { "a*b*c", "abc", true },
        { "a*b*c", "axxbyyc", true },
        { "a*b*c", "axxbyy", false },
        { "a*b", "abab", true },
        { "**", "x", true },
        { "?", "a", true },
        { "?", "", false },
        { "?", "ab", false },
        { "m??n", "main", true },
        // "?" and classes take one character, not one byte.
        { "?", "é", true },
        { "caf?", "café", true },
        { "[é]", "é", true },
        { "[a-f]", "é", false },
        { "[!a]", "é", true },
        { "[abc]", "b", true },
        { "[abc]", "d", false },
        { "[a-c]x", "bx", true },
        { "[!a-c]", "d", true },
        { "[!a-c]", "b", false },
        { "[^a-c]", "b", false },
        { "[]]", "]", true },
        { "[!]]", "a", true },
        { "[a-]", "-", true },
        { "\\*", "*", true },
        { "\\*", "x", false },
        { "\\[x]", "[x]", true },
        { "[\\]]", "]", true },
        { "win-[0-9]", "win-7", true },
        { "win-[0-9]", "win-x", false },
    };
    for (auto const& c : cases) {
        auto glob = Glob::compile(c.pattern);
        ASSERT_TRUE(glob) << c.pattern;
        EXPECT_EQ(glob->matches(c.label), c.matches) << "pattern `" << c.pattern << "` label `" << c.label << "`";
    }
}

TEST(Glob, RefusesMalformedPatterns)
{
    for (std::string_view pattern : { "[abc", "[", "main[", "[\\]", "\xff", "[\xc3]" })
        EXPECT_FALSE(Glob::compile(pattern)) << pattern;
}

TEST(Glob, InvalidUtf8LabelsNeverMatch)
{
    // The star accepts any valid text, so a false result here comes from the label's encoding: a
    // lead byte with nothing after it, or a byte UTF-8 never uses.
    auto glob = Glob::compile("*");
    ASSERT_TRUE(glob);
    EXPECT_FALSE(glob->matches("\xc3"));
    EXPECT_FALSE(glob->matches("ma\xffin"));
}

// Many stars against a long label that almost matches: the matcher keeps one
// backtrack point, so this stays quadratic at worst instead of exponential.
TEST(Glob, ManyStarsStayCheap)
{
    std::string pattern;
    for (int i = 0; i < 200; ++i)
        pattern += "*a";
    // The label holds no "b", so the match fails only at the last pattern character, after the
    // stars have had their chances.
    pattern += "b";
    auto glob = Glob::compile(pattern);
    ASSERT_TRUE(glob);
    EXPECT_FALSE(glob->matches(std::string(20000, 'a')));
}

}
}
