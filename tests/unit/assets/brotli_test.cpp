/*
 * Runs brotli_decompress over good streams, damaged ones and ones that grow past the size cap. The
 * good streams come from test::brotli_compress in the fixture, so the output can be compared with
 * the very bytes that went in. A refusal shows as a result without a value, whose error carries a
 * message.
 */
#include "assets/brotli.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace orvane;

namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Such bytes hardly
// compress, which makes the stream about as long as its input.
std::string random_bytes(std::size_t size)
{
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

}

TEST(BrotliDecompress, RoundTrips)
{
    std::string const inputs[] = { "", "hello", std::string(test::offline_page), random_bytes(300 * 1024) };
    for (auto const& input : inputs) {
        auto const out = brotli_decompress(test::brotli_compress(input), 1 << 20);
        ASSERT_TRUE(out) << input.size() << ": " << out.error().message;
        EXPECT_EQ(*out, input);
    }
}

TEST(BrotliDecompress, RefusesDamagedStreams)
{
    std::string const good = test::brotli_compress(std::string(test::offline_page));
    std::string corrupt = good;
    // XOR with a nonzero value always changes the byte, so neither position can keep its old value
    // by chance.
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x5A);
    corrupt[1] = static_cast<char>(corrupt[1] ^ 0x5A);

    // Brotli carries no checksum, so a flipped byte may still decode; it
    // must then not give back the original bytes.
    enum class Expect { Error, ErrorOrOtherBytes };
    struct Case {
        char const* name;
        std::string compressed;
        Expect expect;
    };
    Case const cases[] = {
        { "empty input", "", Expect::Error },
        { "truncated", good.substr(0, good.size() / 2), Expect::Error },
        { "trailing bytes", good + "x", Expect::Error },
        { "not brotli", "<!doctype html>", Expect::Error },
        { "corrupt", corrupt, Expect::ErrorOrOtherBytes },
    };
    for (auto const& c : cases) {
        auto const out = brotli_decompress(c.compressed, 1 << 20);
        if (c.expect == Expect::Error)
            EXPECT_FALSE(out) << c.name;
        else
            EXPECT_FALSE(out && *out == test::offline_page) << c.name;
    }
}

TEST(BrotliDecompress, StopsAtTheSizeCap)
{
    // A few bytes that expand to 8 MiB: the cap ends decoding early.
    std::string const bomb = test::brotli_compress(std::string(8 << 20, '\0'));
    ASSERT_LT(bomb.size(), 1024u);
    auto const capped = brotli_decompress(bomb, 1 << 20);
    ASSERT_FALSE(capped);
    EXPECT_NE(capped.error().message.find("larger than"), std::string::npos);

    // The cap is inclusive: with a cap of 5, five bytes decode and six are refused.
    auto const exact = brotli_decompress(test::brotli_compress("12345"), 5);
    EXPECT_TRUE(exact);
    EXPECT_FALSE(brotli_decompress(test::brotli_compress("123456"), 5));
}
