/*
 * Tests the Windows side of the shell against the running system: the local application data
 * folder, the creation of the web view profile folder, and the outer window size for a wanted
 * client size. The tests that write to disk work below a temporary folder that goes away with its
 * object. Failures come back as results with a message, which the blocked-path test reads.
 */
#include "framework/win/platform_win.hpp"

#include "base/wide_win.hpp"
#include "framework/win/com_win.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvane::win {
namespace {

struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps test runs going on at the same time apart. Tests within one process
        // share the name, so each relies on the previous destructor having emptied it.
        path = std::filesystem::path(temp) / ("orvane-test-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        // With an error code remove_all reports trouble there instead of throwing, and an
        // exception leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

TEST(ProfileFolder, IsTheLocalApplicationDataKnownFolder)
{
    auto const folder = local_app_data_folder();
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*folder));
    // Wine keeps the user's folders where Windows does.
    EXPECT_EQ(from_wide(folder->filename().wstring()), "Local");
    EXPECT_EQ(from_wide(folder->parent_path().filename().wstring()), "AppData");
}

TEST(ProfileFolder, IsCreatedWithItsParents)
{
    TempFolder temp;
    // Neither parent exists yet, so the whole chain has to be created in one call.
    auto const profile = temp.path / L"missing" / L"parents" / L"fr.belmora.orvane";
    ASSERT_TRUE(prepare_profile_folder(profile));
    EXPECT_TRUE(std::filesystem::is_directory(profile));
    // A second start reuses it.
    EXPECT_TRUE(prepare_profile_folder(profile));
}

TEST(ProfileFolder, NonAsciiPathsSurvive)
{
    TempFolder temp;
    auto const profile = temp.path / to_wide("dossier-é-日本");
    ASSERT_TRUE(prepare_profile_folder(profile));
    EXPECT_TRUE(std::filesystem::is_directory(profile));
}

TEST(ProfileFolder, AFileInTheWayFails)
{
    TempFolder temp;
    std::ofstream(temp.path / L"blocked") << "x";
    // Two ways to be blocked: the profile path is itself a file, or its parent is one.
    for (auto const& profile : { temp.path / L"blocked", temp.path / L"blocked" / L"fr.belmora.orvane" }) {
        auto const result = prepare_profile_folder(profile);
        ASSERT_FALSE(result) << from_wide(profile.wstring());
        EXPECT_NE(result.error().message.find("failed to create the web view profile folder"), std::string::npos)
            << result.error().message;
    }
}

TEST(WindowSize, ClientAreaIsTheLogicalSizeAtTheWindowsScale)
{
    // At 150 % the content area is 1.5 times the logical size.
    Size const frame = outer_size_for({ 0, 0 }, 144, WS_OVERLAPPEDWINDOW, 0);
    // The outer size of an empty client area is the frame alone, so subtracting it leaves the
    // scaled content: 144 / 96 = 1.5, giving 1280 to 1920 and 840 to 1260.
    Size const outer = outer_size_for({ 1280, 840 }, 144, WS_OVERLAPPEDWINDOW, 0);
    EXPECT_EQ(outer.width - frame.width, 1920);
    EXPECT_EQ(outer.height - frame.height, 1260);

    // A real window of the computed outer size has exactly that client area.
    Size const at_96 = outer_size_for({ 900, 600 }, 96, WS_OVERLAPPEDWINDOW, 0);
    // STATIC is a system class, so nothing has to be registered, and without WS_VISIBLE the window
    // never appears on screen.
    HWND const window = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, at_96.width, at_96.height,
        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    RECT client {};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, 900);
    EXPECT_EQ(client.bottom - client.top, 600);
    DestroyWindow(window);
}

}
}
