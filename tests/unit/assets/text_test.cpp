/*
 * Tests the text steps between a request address and a table key: percent decoding, replacement of
 * invalid UTF-8, and normalising a path into a key. Each function maps a string to a string and
 * reports no error, so malformed input also has a defined result.
 */
#include "assets/text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace orvane;
using namespace std::string_literals;

namespace {

// U+FFFD, the replacement character, in UTF-8.
std::string const fffd = "\xEF\xBF\xBD";

}

TEST(PercentDecode, DecodesOnlyCompleteSequences)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // A percent sign without two hex digits after it is copied alone and reading goes on at the
    // next character. In "%%41" the first sign is therefore kept and the rest becomes A. A plus
    // sign is not turned into a space.
    Case const cases[] = {
        { "/%69ndex.html", "/index.html" },
        { "a%2Fb%5cc", "a/b\\c" },
        { "%c3%A9", "\xC3\xA9" },
        { "%00", "\0"s },
        { "%", "%" },
        { "%4", "%4" },
        { "%4G", "%4G" },
        { "%zz%41", "%zzA" },
        { "%%41", "%A" },
        { "100%", "100%" },
        { "+ plus", "+ plus" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

TEST(ReplaceInvalidUtf8, OneReplacementPerMaximalInvalidSequence)
{
    struct Case {
        char const* name;
        std::string input;
        std::string expected;
    };
    // A sequence that starts well but breaks off counts once: E2 82 gives one replacement, and the
    // A behind it is kept. E0 may not be followed by 80, so in E0 80 AE each byte counts alone and
    // gives three.
    Case const cases[] = {
        { "ascii and nul", "a\0b"s, "a\0b"s },
        { "two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" },
        { "lone continuation", "a\x80z", "a" + fffd + "z" },
        { "overlong slash", "\xC0\xAF", fffd + fffd },
        { "overlong dot, three bytes", "\xE0\x80\xAE", fffd + fffd + fffd },
        { "surrogate", "\xED\xA0\x80", fffd + fffd + fffd },
        { "above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd },
        { "truncated at the end", "ab\xE2\x82", "ab" + fffd },
        { "truncated, next byte read again", "\xE2\x82" "A\xC3\xA9", fffd + "A\xC3\xA9" },
        { "never valid", "\xFF\xFE", fffd + fffd },
    };
    for (auto const& c : cases)
        EXPECT_EQ(replace_invalid_utf8(c.input), c.expected) << c.name;
}

TEST(AssetKey, NormalisesSeparatorsAndComponents)
{
    struct Case {
        char const* candidate;
        char const* key;
    };
    // Empty and "." components vanish, but ".." stays as an ordinary name and is never resolved,
    // so "a/../b" is not the key "/b".
    Case const cases[] = {
        { "index.html", "/index.html" },
        { "/index.html", "/index.html" },
        { "", "/" },
        { "/", "/" },
        { ".", "/" },
        { "\\\\//", "/" },
        { "a/", "/a" },
        { "a//b/./c", "/a/b/c" },
        { "a\\b\\c.html", "/a/b/c.html" },
        { "..", "/.." },
        { "../../etc/passwd", "/../../etc/passwd" },
        { "a/../b", "/a/../b" },
        { "..\\..\\windows", "/../../windows" },
        { ".hidden/...", "/.hidden/..." },
    };
    for (auto const& c : cases)
        EXPECT_EQ(asset_key(c.candidate), c.key) << c.candidate;
}
