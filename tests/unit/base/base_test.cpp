/*
 * Tests Z85 text encoding together with the random source, then the strict JSON parser and the
 * writer of JavaScript literals. The parser differs from a lenient one in refusing duplicate keys
 * and deep nesting, and its located variant also reports where a duplicate was found.
 */
#include "base/json.hpp"
#include "base/random.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using namespace orvane;

TEST(Z85, EncodesTheReferenceVector)
{
    // The test vector of ZeroMQ RFC 32.
    std::uint8_t const bytes[] = { 0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B };
    // Four bytes make five characters. 0x864FD26F is 2253378159, whose base 85 digits are 43, 14,
    // 21, 21 and 24, which stand for H, e, l, l and o.
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(Z85, RandomKeysAreTwentyAlphabetCharactersAndDiffer)
{
    std::string const alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::uint8_t bytes[16];
        ASSERT_TRUE(fill_random(bytes));
        auto const key = z85_encode(bytes);
        ASSERT_EQ(key.size(), 20u);
        EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
        seen.insert(key);
    }
    // The set drops repeats, so 50 entries mean that all keys differ; with 16 random bytes each, a
    // chance repeat is practically impossible.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(StrictJson, AcceptsAndRefuses)
{
    struct Case {
        std::string text;
        bool ok;
        std::string error_part;
    };
    // Duplicates count within one object only, so the same key in two sibling objects is accepted.
    Case const cases[] = {
        { R"({"a":1,"b":[1,2,{"c":null}]})", true, "" },
        { R"({"a":1,"a":2})", false, "duplicate key `a`" },
        { R"({"a":{"b":1,"b":1}})", false, "duplicate key `b`" },
        { R"([{"a":1},{"a":2}])", true, "" },
        { R"({"a":1} x)", false, "" },
        { "\"\xff\"", false, "" },
        { std::string(200, '[') + std::string(200, ']'), false, "nesting deeper" },
        { "", false, "" },
    };
    for (auto const& c : cases) {
        auto const parsed = parse_json_strict(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        // EXPECT lets the loop go on after a mismatch, so error() is read only if parsing really
        // failed. An empty error_part is found in any message.
        if (!c.ok && !parsed) {
            EXPECT_NE(parsed.error().message.find(c.error_part), std::string::npos) << parsed.error().message;
        }
    }
}

TEST(StrictJson, LocatesADuplicateKey)
{
    struct Case {
        std::string text;
        bool duplicate;
        std::vector<std::string> enclosing;
    };
    // The enclosing keys run from the outside in and leave out the duplicate itself. Arrays add
    // nothing, and a key is dropped once its value is finished: "a" is gone when the duplicate in
    // "c" is met. Other syntax errors give no keys.
    Case const cases[] = {
        { R"({"a":1,"a":2})", true, {} },
        { R"({"z":0,"a":{"b":1,"b":2}})", true, { "a" } },
        { R"({"a":[1,{"b":{"c":1,"c":2}}]})", true, { "a", "b" } },
        { R"({"a":{"b":1},"c":{"d":1,"d":2}})", true, { "c" } },
        { R"({"a":{"b":1,})", false, {} },
    };
    for (auto const& c : cases) {
        auto const parsed = parse_json_strict_located(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().duplicate_key, c.duplicate) << c.text;
        EXPECT_EQ(parsed.error().enclosing_keys, c.enclosing) << c.text;
    }
}

TEST(StrictJson, JsLiteralCannotBreakOutOfAScript)
{
    std::string const hostile = "</script><script>alert(1)</script>\u2028\"'\\";
    auto const literal = to_js_literal(Json(hostile));
    EXPECT_EQ(literal.find("</script"), std::string::npos);
    // Without a raw < the text can neither close the script element nor open a comment in it.
    // U+2028 is legal in a JSON string but ended a string literal in older JavaScript.
    EXPECT_EQ(literal.find('<'), std::string::npos);
    EXPECT_EQ(literal.find("\u2028"), std::string::npos);
    // It is still the same string when read back as JSON.
    EXPECT_EQ(Json::parse(literal).get<std::string>(), hostile);
}
