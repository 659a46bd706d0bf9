#include "framework/win/platform_win.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

namespace orvane::win {
namespace {

// Window classes are the process's own, so a second registration of a name
// is the one failure of RegisterClassExW that can be brought about here: a
// platform whose classes exist already cannot start, and says which class
// failed.
TEST(WindowClasses, AClassThatCannotBeRegisteredFailsTheStart)
{
    auto first = make_platform("fr.example.first");
    ASSERT_TRUE(first->init());

    auto second = make_platform("fr.example.second");
    auto const dispatcher = second->init();
    ASSERT_FALSE(dispatcher);
    EXPECT_THAT(dispatcher.error().message, testing::StartsWith("RegisterClassExW(OrvaneDispatcher) failed: "));

    // With the message window's class free again, the windows' class is
    // the one in the way.
    while (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"OrvaneDispatcher", nullptr))
        DestroyWindow(window);
    ASSERT_TRUE(UnregisterClassW(L"OrvaneDispatcher", GetModuleHandleW(nullptr)));
    auto third = make_platform("fr.example.third");
    auto const windows = third->init();
    ASSERT_FALSE(windows);
    EXPECT_THAT(windows.error().message, testing::StartsWith("RegisterClassExW(OrvaneWindow) failed: "));

    while (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"OrvaneDispatcher", nullptr))
        DestroyWindow(window);
}

}
}
