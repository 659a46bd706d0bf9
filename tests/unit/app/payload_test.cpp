/*
 * Checks how a second instance's working directory and arguments become bytes and are read back,
 * with literal bytes as the expected results. The tests follow the data: text is made valid UTF-8,
 * joined into a payload, cut to a bound, wrapped in a frame with a header, then decoded. Kind 1543
 * separates the parts with NUL and kind 1542 with "|"; the other kinds tried are refused. A last
 * test covers which texts count as activation tokens.
 */
#include "app/single_instance_frame.hpp"
#include "app/single_instance_payload.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orvane;
using namespace std::string_literals;

namespace orvane {

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in the message's own
// namespace. In the unnamed namespace below it would not be found, and failures would print raw
// bytes.
void PrintTo(SecondInstanceMessage const& message, std::ostream* out);
void PrintTo(SecondInstanceMessage const& message, std::ostream* out)
{
    *out << "{" << testing::PrintToString(message.working_directory) << ", "
         << testing::PrintToString(message.arguments) << "}";
}

}

namespace {

// U+FFFD in UTF-8. It takes three bytes, so replacing a single bad byte makes the text longer.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

std::string repeat_fffd(int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += fffd;
    return out;
}

}

// A cut-off but so far valid sequence counts as one error: F0 9F 98 before "z" gives one
// replacement. In E0 80 80 the second byte can never follow E0, so E0 stands alone and each 80 is
// a further error, three in all.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpartOnce)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    Case const cases[] = {
        { "", "" },
        { "C:\\Users\\été", "C:\\Users\\été" },
        { "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" },        // four-byte sequence kept
        { "a\x80z", "a" + repeat_fffd(1) + "z" },           // lone continuation byte
        { "\xC0\xAF", repeat_fffd(2) },                     // overlong lead, then continuation
        { "\xE0\x80\x80", repeat_fffd(3) },                 // overlong three-byte form
        { "\xED\xA0\x80", repeat_fffd(3) },                 // encoded surrogate
        { "\xF4\x90\x80\x80", repeat_fffd(4) },             // above U+10FFFF
        { "\xF5", repeat_fffd(1) },
        { "\xE2\x82", repeat_fffd(1) },                     // truncated at the end: one replacement
        { "\xE2\x82z", repeat_fffd(1) + "z" },              // truncated prefix, then ASCII
        { "\xF0\x9F\x98z\xF0\x9F", repeat_fffd(1) + "z" + repeat_fffd(1) },
        { "\xE2\x82\xAC\xE2", "\xE2\x82\xAC" + repeat_fffd(1) },
        { "nul\0inside"s, "nul\0inside"s },
    };
    // The view carries the string's length, so the case with a NUL inside is tested past that NUL.
    for (auto const& c : cases)
        EXPECT_EQ(to_utf8_lossy(std::string_view(c.input)), c.expected) << testing::PrintToString(c.input);
}

// D83D DE00 is the pair for U+1F600: 0x10000 + 0x3D * 0x400 + 0x200. In D83D D83D DE00 the first
// unit has no low half after it and is replaced alone, and the second must still pair up.
TEST(Utf8Lossy, ConvertsUtf16AndReplacesUnpairedSurrogates)
{
    struct Case {
        std::u16string input;
        std::string expected;
    };
    Case const cases[] = {
        { u"", "" },
        { u"C:\\Program Files\\Orvane", "C:\\Program Files\\Orvane" },
        { u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC" },
        { u"\U0001F600", "\xF0\x9F\x98\x80" },
        { std::u16string(1, char16_t(0xD83D)), repeat_fffd(1) },                       // high alone at the end
        { std::u16string { char16_t(0xDE00), u'x' }, repeat_fffd(1) + "x" },             // low alone
        { std::u16string { char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00) },
            repeat_fffd(1) + "\xF0\x9F\x98\x80" },                                         // high, then a pair
    };
    for (auto const& c : cases)
        EXPECT_EQ(to_utf8_lossy(std::u16string_view(c.input)), c.expected) << testing::PrintToString(c.expected);
}

TEST(SecondInstancePayload, EncodesDirectoryThenNulBeforeEveryArgumentWithoutTrailingNul)
{
    // The empty last argument shows as a closing NUL: its separator is written and nothing
    // follows. Without it, two arguments and three would look the same.
    std::vector<std::string> const arguments = { "/usr/bin/orvane", "--x", "" };
    EXPECT_EQ(encode_second_instance_payload("/home/u", arguments), "/home/u\0/usr/bin/orvane\0--x\0"s);
    EXPECT_EQ(encode_second_instance_payload("", std::vector<std::string> {}), "");
    // Each part is repaired by itself, so the cut-off C3 at the end of an argument becomes one
    // replacement. The s suffix keeps the NUL, at which a plain literal would end.
    EXPECT_EQ(encode_second_instance_payload("/d\xFF", std::vector<std::string> { "a\xC3" }), "/d" + repeat_fffd(1) + "\0a"s + repeat_fffd(1));

    // The UTF-16 overload must give the same UTF-8 form; the unpaired DC00 turns into one
    // replacement.
    std::vector<std::u16string> const wide = { u"C:\\orvane.exe", std::u16string { u'a', char16_t(0xDC00) } };
    EXPECT_EQ(encode_second_instance_payload(u"C:\\Users\\\u00E9", wide),
        "C:\\Users\\\xC3\xA9\0C:\\orvane.exe\0a"s + repeat_fffd(1));
}

TEST(SecondInstancePayload, DecodesBothFormsAndIgnoresOtherKinds)
{
    struct Case {
        std::uint64_t kind;
        std::string payload;
        std::optional<SecondInstanceMessage> expected;
    };
    // The number of separators is the number of arguments: two NULs alone mean an empty directory
    // and two empty arguments, while an empty payload means an empty directory and none. The kind
    // is compared in all 64 bits, so 0x100000607, whose low half is 1543, is refused.
    Case const cases[] = {
        { 1543, "C:\\w\0C:\\orvane.exe\0--flag"s, SecondInstanceMessage { "C:\\w", { "C:\\orvane.exe", "--flag" } } },
        { 1543, "only-a-directory", SecondInstanceMessage { "only-a-directory", {} } },
        { 1543, "", SecondInstanceMessage { "", {} } },
        { 1543, "\0\0"s, SecondInstanceMessage { "", { "", "" } } },
        { 1543, "d\0a|b"s, SecondInstanceMessage { "d", { "a|b" } } },          // "|" is text in the current form
        { 1543, "d\xFF\0\xC3"s, SecondInstanceMessage { "d" + repeat_fffd(1), { repeat_fffd(1) } } },
        { 1542, "C:\\w|C:\\orvane.exe|--flag", SecondInstanceMessage { "C:\\w", { "C:\\orvane.exe", "--flag" } } },
        { 1542, "d|a\0|ignored"s, SecondInstanceMessage { "d", { "a" } } },   // read up to the first NUL
        { 1542, "\0d|a"s, SecondInstanceMessage { "", {} } },
        { 1542, "no-bar", SecondInstanceMessage { "no-bar", {} } },
        { 1542, "d||", SecondInstanceMessage { "d", { "", "" } } },
        { 1542, "", SecondInstanceMessage { "", {} } },
        { 0, "d\0a"s, std::nullopt },
        { 1541, "d", std::nullopt },
        { 1544, "d", std::nullopt },
        { 0x1'0000'0607, "d", std::nullopt },                                  // 1543 in the low bits only
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode_second_instance_payload(c.kind, c.payload), c.expected)
            << c.kind << " " << testing::PrintToString(c.payload);
}

// The "|" argument would be split by kind 1542; it survives here because the encoder separates
// with NUL.
TEST(SecondInstancePayload, RoundTripsWhatTheEncoderWrites)
{
    std::vector<std::string> const arguments = { "/usr/bin/orvane", "a b", "|", "\xC3\xA9" };
    auto const decoded = decode_second_instance_payload(1543, encode_second_instance_payload("/tmp/w d", arguments));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (SecondInstanceMessage { "/tmp/w d", arguments }));
}

// Both channels send and read through the same bound: a later instance cuts
// its payload at an argument boundary, a first instance reads nothing longer.
TEST(SecondInstancePayload, IsBoundedAtAnArgumentBoundaryAndReadOnlyWithinTheBound)
{
    constexpr std::size_t bound = max_second_instance_payload_size;
    // "C:\" NUL "prog.exe" NUL ... NUL "tail": 18 bytes beside the long one.
    SecondInstanceMessage const fits { "C:\\", { "prog.exe", std::string(bound - 18, 'a'), "tail" } };
    // 3 + 1 + 8 + 1 + (bound - 18) + 1 + 4 is exactly the bound, so the limit is inclusive and
    // nothing is cut.
    std::string const whole = bounded_second_instance_payload(fits);
    EXPECT_EQ(whole.size(), bound);
    EXPECT_EQ(read_second_instance_payload(1543, whole), fits);

    // One byte more: the trailing argument that does not fit is dropped whole.
    SecondInstanceMessage const over { "C:\\", { "prog.exe", std::string(bound - 17, 'a'), "tail" } };
    // The whole would be bound + 1 bytes. Dropping "tail" with its separator takes off 5 and
    // leaves bound - 4; cutting a single byte would have passed on "tai" as if it were a real
    // argument.
    std::string const cut = bounded_second_instance_payload(over);
    EXPECT_LE(cut.size(), bound);
    EXPECT_EQ(read_second_instance_payload(1543, cut),
        (SecondInstanceMessage { over.working_directory, { over.arguments[0], over.arguments[1] } }));

    // A working directory longer than the bound leaves nothing to send.
    EXPECT_EQ(bounded_second_instance_payload(SecondInstanceMessage { std::string(bound + 1, 'd'), { "p" } }), "");
    EXPECT_EQ(bounded_second_instance_payload(SecondInstanceMessage { "C:\\w", { "p", "x" } }), "C:\\w\0p\0x"s);

    // Whatever a sender claims, a first instance reads no more than the bound.
    EXPECT_EQ(read_second_instance_payload(1543, std::string(bound + 1, 'a')), std::nullopt);
    // The bound holds for the older form as well, and below it both forms decode as usual.
    EXPECT_EQ(read_second_instance_payload(1542, std::string(bound + 1, 'a')), std::nullopt);
    EXPECT_EQ(read_second_instance_payload(1542, "w|a"), (SecondInstanceMessage { "w", { "a" } }));
    EXPECT_EQ(read_second_instance_payload(1544, "token"), std::nullopt);
}

// The frame header decides how much is read; a frame is decoded only whole.
TEST(SecondInstanceFrame, SizeComesFromTheHeaderAndOnlyWholeFramesDecode)
{
    std::string const payload = "/w\0/usr/bin/orvane\0x"s;
    std::string const frame = frame_second_instance_message(1543, payload);
    ASSERT_EQ(frame.size(), frame_header_size + payload.size());
    // With less than a header at hand the answer is the header's own size, so a reader can ask,
    // read up to that size and ask again. Eleven bytes are still too few; the twelfth completes
    // the length and the full frame size comes out.
    EXPECT_EQ(second_instance_frame_size(""), frame_header_size);
    EXPECT_EQ(second_instance_frame_size(frame.substr(0, 11)), frame_header_size);
    EXPECT_EQ(second_instance_frame_size(frame.substr(0, 12)), frame.size());
    EXPECT_EQ(second_instance_frame_size(frame_second_instance_message(1543, std::string(max_second_instance_payload_size, 'a'))),
        frame_header_size + max_second_instance_payload_size);
    // Keeps the first 8 bytes and puts another length after them. The length is little-endian: 01
    // 00 20 00 reads as 0x00200001.
    std::string oversized = frame.substr(0, 8);
    oversized += "\x01\x00\x20\x00"s; // 2 MiB + 1
    EXPECT_EQ(second_instance_frame_size(oversized), std::nullopt);
    // The largest 32-bit length, 4294967295. Read as signed it would be -1 and slip under an upper
    // limit.
    EXPECT_EQ(second_instance_frame_size(frame.substr(0, 8) + "\xff\xff\xff\xff"s), std::nullopt);

    auto const decoded = decode_second_instance_frame(frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (SecondInstanceMessage { "/w", { "/usr/bin/orvane", "x" } }));
    // One byte short, one byte over and a partial header all give nothing, so the length in the
    // header must match the data exactly. In the last case the frame is whole but its kind, 9, is
    // unknown.
    EXPECT_EQ(decode_second_instance_frame(frame.substr(0, frame.size() - 1)), std::nullopt);
    EXPECT_EQ(decode_second_instance_frame(frame + "x"), std::nullopt);
    EXPECT_EQ(decode_second_instance_frame(frame.substr(0, 5)), std::nullopt);
    EXPECT_EQ(decode_second_instance_frame(frame_second_instance_message(9, payload)), std::nullopt);
}

// The accepted bytes run from 0x21 to 0x7E, which leaves out the space at 0x20 and DEL at 0x7F
// just beyond each end.
TEST(ActivationToken, OnlyPrintableAsciiWithoutSpacesUpTo1024BytesIsAToken)
{
    struct Case {
        std::string text;
        bool token;
    };
    // The pairs at the edges matter most: 1024 bytes pass and 1025 fail, and the empty text is no
    // token.
    Case const cases[] = {
        { "gnome-shell/Files/1234-0-host_TIME56789", true },
        { "6a1f0c2e-wayland-token", true },
        { "~!#$%&'()*+,-./:;<=>?@[\\]^_`{|}", true },
        { std::string(1024, 'a'), true },
        { "", false },
        { std::string(1025, 'a'), false },
        { "two words", false },
        { "line\nbreak", false },
        { "tab\t", false },
        { "nul\0"s, false },
        { "\x7F", false },
        { "\xC3\xA9t\xC3\xA9", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_activation_token(c.text), c.token) << testing::PrintToString(c.text);
}

