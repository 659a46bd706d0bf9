/*
 * Tests text conversion at the Windows API, where wchar_t has 16 bits and an emoji takes two
 * units, and the wording of system errors.
 */
#include "base/wide_win.hpp"

#include <gtest/gtest.h>
#include <windows.h>

namespace orvane {
namespace {

TEST(Wide, ConvertsAtTheWin32Boundary)
{
    EXPECT_EQ(to_wide("Orvane \xC3\xA9\xF0\x9F\x98\x80"), L"Orvane \u00E9\U0001F600");
    EXPECT_EQ(from_wide(L"Orvane \u00E9\U0001F600"), "Orvane \xC3\xA9\xF0\x9F\x98\x80");
    // Invalid input is replaced, never cut: the text after it survives.
    EXPECT_EQ(to_wide("a\xFF" "b"), L"a\uFFFDb");
    EXPECT_EQ(from_wide(std::wstring { L'a', wchar_t(0xD800), L'b' }), "a\xEF\xBF\xBD" "b");
}

TEST(Wide, SystemErrorTextHasNoLineBreak)
{
    // The message depends on the system language, so only its shape is checked. A code without a
    // message falls back to its hex value.
    auto const text = system_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(system_error_text(0xE0001234), "error 0xE0001234");
}

}
}
