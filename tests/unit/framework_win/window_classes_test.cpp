#include "framework/win/platform_win.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

namespace orvane::win {
namespace {

void free_dispatcher_class()
{
    while (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"OrvaneDispatcher", nullptr))
        DestroyWindow(window);
    UnregisterClassW(L"OrvaneDispatcher", GetModuleHandleW(nullptr));
}

// Window classes are the process's own, so a second registration of a name
// is the one failure of RegisterClassExW that can be brought about here: a
// platform whose classes exist already cannot start, and says which class
// failed.
TEST(WindowClasses, AClassThatCannotBeRegisteredFailsTheStart)
{
    auto first = make_platform("fr.example.first");
    ASSERT_TRUE(first->init());
    struct Case {
        bool dispatcher_class_free;
        char const* failure;
    };
    Case const cases[] = {
        { false, "RegisterClassExW(OrvaneDispatcher) failed: " },
        // With the message window's class free again, the windows' class is
        // the one in the way.
        { true, "RegisterClassExW(OrvaneWindow) failed: " },
    };
    for (auto const& c : cases) {
        if (c.dispatcher_class_free)
            free_dispatcher_class();
        auto later = make_platform("fr.example.later");
        auto const started = later->init();
        ASSERT_FALSE(started) << c.failure;
        EXPECT_THAT(started.error().message, testing::StartsWith(c.failure));
    }
    free_dispatcher_class();
}

}
}
