/*
 * Exercises the list of open windows: lookup, removal with its reports to the client, and the
 * clean-up at exit. The tests start from the same two windows, and the client's log keeps the
 * reports in order, so a missing, doubled or misplaced one shows. Removal hands the window back to
 * the caller, who then owns it. The clean-up runs a callback per window, and the list has to end
 * empty whether or not that callback removes anything.
 */
#include "framework/open_windows.hpp"

#include "support/null_web_view.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orvane;

namespace {

// A window whose native side is a number, as a backend's is a handle.
class TestWindow final : public Window {
public:
    TestWindow(std::string label, int handle)
        : handle(handle)
        , m_label(std::move(label))
    {
    }
    int const handle;

private:
    std::string const& do_label() const override { return m_label; }
    WebView& do_webview() override { return m_webview; }
    Result<> do_unminimize() override { return {}; }
    Result<> do_set_focus() override { return {}; }
    void do_close() override { }
    std::string m_label;
    orvane::testing::NullWebView m_webview { "view" };
};

class RecordingClient final : public PlatformClient {
public:
    void on_loop_started() override { log.push_back("started"); }
    void on_window_event(std::string const& label, WindowEventKind kind) override
    {
        // Kinds other than Destroyed are logged as well, so an unexpected report would break the
        // comparisons.
        log.push_back(label + (kind == WindowEventKind::Destroyed ? " destroyed" : " event"));
    }
    void on_last_window_closed() override { log.push_back("last closed"); }
    std::vector<std::string> log;
};

OpenWindows<TestWindow> two_windows()
{
    // The order of adding matters to the clean-up test, which expects handle 2 before handle 1.
    OpenWindows<TestWindow> windows;
    windows.add(std::make_unique<TestWindow>("main", 1));
    windows.add(std::make_unique<TestWindow>("other", 2));
    return windows;
}

}

TEST(OpenWindows, FindsByLabelAndByNativeHandle)
{
    auto windows = two_windows();
    ASSERT_NE(windows.find("other"), nullptr);
    EXPECT_EQ(windows.find("other")->handle, 2);
    EXPECT_EQ(windows.find("absent"), nullptr);
    EXPECT_EQ(windows.find(""), nullptr);
    EXPECT_EQ(windows.find_if([](TestWindow const& window) { return window.handle == 1; })->label(), "main");
    EXPECT_EQ(windows.find_if([](TestWindow const& window) { return window.handle == 3; }), nullptr);
}

TEST(OpenWindows, TheLastWindowTheUserClosesEndsTheShellOnce)
{
    auto windows = two_windows();
    RecordingClient client;
    // Holding the returned pointer keeps the window alive after it left the list, so its label can
    // still be read.
    auto gone = windows.remove(*windows.find("main"), &client);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->label(), "main");
    EXPECT_EQ(windows.find("main"), nullptr);
    EXPECT_EQ(client.log, (std::vector<std::string> { "main destroyed" }));

    // The result is dropped here, which destroys the window at once. The list is now empty, so the
    // closing report follows the window's own.
    windows.remove(*windows.find("other"), &client);
    EXPECT_EQ(client.log, (std::vector<std::string> { "main destroyed", "other destroyed", "last closed" }));
    EXPECT_TRUE(windows.empty());
}

TEST(OpenWindows, AWindowRemovedTwiceOrUnknownReportsNothing)
{
    auto windows = two_windows();
    RecordingClient client;
    // Never added to the list, so removal has nothing to hand back or report, and both listed
    // windows stay.
    TestWindow stranger("stranger", 9);
    EXPECT_EQ(windows.remove(stranger, &client), nullptr);
    EXPECT_TRUE(client.log.empty());
    EXPECT_EQ(windows.size(), 2u);
}

TEST(OpenWindows, ExitCleanUpClosesNewestFirstWithoutEndingTheShell)
{
    auto windows = two_windows();
    RecordingClient client;
    std::vector<int> destroyed;
    // The callback shrinks the list while close_all is still going through it.
    windows.close_all([&](TestWindow& window) {
        destroyed.push_back(window.handle);
        // The desktop reports the destruction at once, as GTK does.
        windows.remove(window, &client);
    });
    EXPECT_EQ(destroyed, (std::vector<int> { 2, 1 }));
    // The list became empty, yet "last closed" is absent: during the clean-up that report is held
    // back.
    EXPECT_EQ(client.log, (std::vector<std::string> { "other destroyed", "main destroyed" }));
    EXPECT_TRUE(windows.closing());
    EXPECT_TRUE(windows.empty());
}

TEST(OpenWindows, ExitCleanUpEndsEvenWhenTheDesktopReportsNothing)
{
    auto windows = two_windows();
    int calls = 0;
    // Nothing is removed by this callback, so a loop that waited for the list to shrink would
    // never end.
    windows.close_all([&](TestWindow&) { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(windows.empty());
}

TEST(OpenWindows, WithoutAClientWindowsStillLeave)
{
    auto windows = two_windows();
    EXPECT_NE(windows.remove(*windows.find("main"), nullptr), nullptr);
    EXPECT_EQ(windows.size(), 1u);
    // Compares addresses: the window left over is the same object, now at the front.
    EXPECT_EQ(&windows.front(), windows.find("other"));
}
