/*
 * Checks SingleInstanceFeature and restore_main_window with fakes in place of the platform, the
 * window and the instance channel. For all but the exit test, Harness builds a real Application
 * through Builder, with a channel that answers the role the test picks. The fakes write into one
 * shared log, so a test compares the order of calls across objects as a single list. The handler
 * given to acquire is moved out to Harness::deliver, which lets a test play another instance's
 * message by hand. The harness must outlive the application, since the fakes hold references into
 * it and the channel still logs while it is destroyed.
 */
#include "app/single_instance.hpp"

#include "framework/application.hpp"
#include "support/null_web_view.hpp"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orvane;

namespace {

using FakeWebView = orvane::testing::NullWebView;

// Holds a reference to the caller's log, which has to outlive the window. The window and its web
// view take separate labels, so a test can make the two differ.
class FakeWindow final : public Window {
public:
    FakeWindow(std::string label, std::string webview_label, std::vector<std::string>& log)
        : m_label(std::move(label)), m_webview(std::move(webview_label)), m_log(log) { }
    std::string const& do_label() const override { return m_label; }
    WebView& do_webview() override { return m_webview; }
    Result<> do_unminimize() override
    {
        // Logged before the result is chosen, so an attempt that fails still leaves its entry.
        m_log.push_back("unminimize");
        return fail_unminimize ? make_error("no") : Result<> {};
    }
    Result<> do_set_focus() override
    {
        m_log.push_back("set_focus");
        return fail_focus ? make_error("no") : Result<> {};
    }
    void do_close() override { }

    bool fail_unminimize = false;
    bool fail_focus = false;

private:
    std::string m_label;
    FakeWebView m_webview;
    std::vector<std::string>& m_log;
};

class FakePlatform final : public Platform {
public:
    explicit FakePlatform(std::vector<std::string>& log) : m_log(log) { }
    Result<> do_init() override { return {}; }
    int do_run(PlatformClient&) override { return 0; }
    void do_quit(int) override { }
    Result<Window*> do_create_window(WindowSpec const&, WebViewSpec) override { return make_error("not here"); }
    // The pointer returned stays owned by the windows vector, and is null when no label matches.
    // The vector starts empty and do_create_window only fails, so a test adds windows itself.
    Window* do_find_window(std::string_view label) override
    {
        for (auto const& window : windows) {
            if (window->label() == label)
                return window.get();
        }
        return nullptr;
    }
    Result<std::filesystem::path> do_user_data_folder() const override { return std::filesystem::path("/nonexistent"); }
    void do_exit_cleanup() override
    {
        m_log.push_back("exit_cleanup");
        // The hook is optional, and calling an empty std::function would throw.
        if (on_exit_cleanup)
            on_exit_cleanup();
    }

    std::vector<std::unique_ptr<FakeWindow>> windows;
    std::function<void()> on_exit_cleanup;

private:
    std::vector<std::string>& m_log;
};

// Plays either role and records what the feature asks of it.
class FakeChannel final : public InstanceChannel {
public:
    // deliver and sent refer to the test's own variables, so the handler and the sent message can
    // still be read after the channel is destroyed.
    FakeChannel(Role role, std::vector<std::string>& log, std::function<void(SecondInstanceMessage)>& deliver,
        std::optional<SecondInstanceMessage>& sent)
        : m_role(role), m_log(log), m_deliver(deliver), m_sent(sent) { }
    ~FakeChannel() override { m_log.push_back("channel released"); }
    Role acquire(std::function<void(SecondInstanceMessage)> on_message) override
    {
        m_log.push_back("acquire");
        // The handler is kept whatever the role; the answer is the role fixed at construction,
        // with no lock behind it.
        m_deliver = std::move(on_message);
        return m_role;
    }
    void send(SecondInstanceMessage const& message) override
    {
        m_log.push_back("send");
        m_sent = message;
    }

private:
    Role m_role;
    std::vector<std::string>& m_log;
    std::function<void(SecondInstanceMessage)>& m_deliver;
    std::optional<SecondInstanceMessage>& m_sent;
};

struct Harness {
    std::vector<std::string> log;
    std::function<void(SecondInstanceMessage)> deliver;
    std::optional<SecondInstanceMessage> sent;
    std::vector<std::string> identifiers;
    std::vector<SecondInstanceMessage> callbacks;
    // Set by build and owned by the application, so it is valid only while that application lives.
    FakePlatform* platform = nullptr;

    std::unique_ptr<Application> build(InstanceChannel::Role role, SecondInstanceCallback callback = nullptr)
    {
        // A test that passes no callback gets a recorder. It receives the arguments before the
        // directory, while SecondInstanceMessage starts with the directory, hence the swapped
        // order in push_back.
        if (!callback) {
            callback = [this](Application&, std::vector<std::string> const& arguments, std::string const& directory) {
                callbacks.push_back({ directory, arguments });
            };
        }
        auto factory = [this, role](std::string_view identifier) {
            identifiers.emplace_back(identifier);
            return std::make_unique<FakeChannel>(role, log, deliver, sent);
        };
        // Takes the place of the process end: it only logs, so build carries on and the test can
        // look at what a later instance did.
        auto end = [this](Application&) { log.push_back("end"); };
        Builder builder;
        builder.add_feature(std::make_unique<SingleInstanceFeature>(std::move(callback), factory, end));
        auto fake = std::make_unique<FakePlatform>(log);
        // Read before the platform is moved into the build call, after which fake is null.
        platform = fake.get();
        auto config = build_embedded_configuration({});
        EXPECT_TRUE(config);
        auto app = builder.build(std::move(*config), std::move(fake));
        EXPECT_TRUE(app) << (app ? "" : app.error().message);
        // A failed build is already reported by the EXPECT above; the null pointer then stops the
        // caller at its ASSERT_TRUE.
        return app ? std::move(*app) : nullptr;
    }
};

}

TEST(SingleInstanceFeature, FirstInstanceKeepsTheChannelAndHandsMessagesToTheCallback)
{
    Harness harness;
    auto app = harness.build(InstanceChannel::Role::First);
    ASSERT_TRUE(app);
    EXPECT_NE(app->feature_as<SingleInstanceFeature>("single-instance"), nullptr);
    // Comparing the whole vector shows both that the factory ran exactly once and that it was
    // given the configured identifier.
    EXPECT_EQ(harness.identifiers, std::vector<std::string> { app->config().config().identifier });
    EXPECT_FALSE(harness.identifiers.front().empty());
    EXPECT_EQ(harness.log, std::vector<std::string> { "acquire" });
    EXPECT_FALSE(harness.sent);

    ASSERT_TRUE(harness.deliver);
    harness.deliver({ "/work", { "/usr/bin/orvane", "x" } });
    // An empty message counts as a message too and must reach the callback.
    harness.deliver({ "", {} });
    ASSERT_EQ(harness.callbacks.size(), 2u);
    EXPECT_EQ(harness.callbacks[0], (SecondInstanceMessage { "/work", { "/usr/bin/orvane", "x" } }));
    EXPECT_EQ(harness.callbacks[1], (SecondInstanceMessage {}));

    // The channel lives exactly as long as the application.
    app.reset();
    EXPECT_EQ(harness.log.back(), "channel released");
}

TEST(SingleInstanceFeature, LaterInstanceSendsItsDirectoryAndArgumentsThenEnds)
{
    Harness harness;
    auto app = harness.build(InstanceChannel::Role::Later);
    ASSERT_TRUE(app);
    // The message goes out before the end is asked for, and the channel is released while the
    // application still exists.
    EXPECT_EQ(harness.log, (std::vector<std::string> { "acquire", "send", "end", "channel released" }));
    ASSERT_TRUE(harness.sent);
    EXPECT_EQ(harness.sent->working_directory, std::filesystem::current_path().string());
    ASSERT_FALSE(harness.sent->arguments.empty());
    // The program path comes first, as the process was started.
    EXPECT_EQ(std::filesystem::path(harness.sent->arguments.front()).stem(), "unit_app");
}

TEST(SingleInstanceFeature, ALaterInstanceEndsWithStatusZeroAfterTheExitCleanUp)
{
    // The product's own process end, in a child process.
    auto later_instance = [] {
        std::vector<std::string> log;
        std::function<void(SecondInstanceMessage)> deliver;
        std::optional<SecondInstanceMessage> sent;
        auto factory = [&](std::string_view) {
            return std::make_unique<FakeChannel>(InstanceChannel::Role::Later, log, deliver, sent);
        };
        Builder builder;
        // No end function is passed here, so the feature falls back on its default, which is what
        // this test watches.
        builder.add_feature(std::make_unique<SingleInstanceFeature>(restore_main_window, factory));
        auto platform = std::make_unique<FakePlatform>(log);
        // Written to stderr because EXPECT_EXIT matches its pattern there; the log filled in the
        // child process never reaches the parent.
        platform->on_exit_cleanup = [] { std::fputs("exit clean-up ran\n", stderr); };
        (void)builder.build(std::move(*build_embedded_configuration({})), std::move(platform));
        // Reached only if build returns, so status 3 tells an instance that carried on from one
        // that ended with 0.
        std::exit(3);
    };
    EXPECT_EXIT(later_instance(), ::testing::ExitedWithCode(0), "exit clean-up ran");
}

TEST(RestoreMainWindow, UnminimizesThenFocusesTheMainWindowTryingBothAndIgnoringArguments)
{
    // expected is the complete log after one message, so an empty list means neither window call
    // was made.
    struct Case {
        char const* name;
        std::string window_label;
        std::string webview_label;
        bool fail_unminimize;
        bool fail_focus;
        std::vector<std::string> expected;
    };
    // The same list is expected whether or not a call fails: a failed unminimize must not keep the
    // focus from being tried.
    std::vector<std::string> const both = { "unminimize", "set_focus" };
    Case const cases[] = {
        { "main window", "main", "main", false, false, both },
        { "unminimize fails", "main", "main", true, false, both },
        { "focus fails", "main", "main", false, true, both },
        { "both fail", "main", "main", true, true, both },
        { "no main window yet", "other", "other", false, false, {} },
        { "web view of another label", "main", "settings", false, false, {} },
    };
    for (auto const& c : cases) {
        Harness harness;
        auto app = harness.build(InstanceChannel::Role::First, restore_main_window);
        ASSERT_TRUE(app);
        // Drops the "acquire" entry left by the build, so only the window's calls are compared.
        harness.log.clear();
        auto window = std::make_unique<FakeWindow>(c.window_label, c.webview_label, harness.log);
        window->fail_unminimize = c.fail_unminimize;
        window->fail_focus = c.fail_focus;
        // Added after the build, so the callback has to look the window up when the message
        // arrives.
        harness.platform->windows.push_back(std::move(window));
        harness.deliver({ "/somewhere", { "/usr/bin/orvane", "--anything", "https://example.test/" } });
        EXPECT_EQ(harness.log, c.expected) << c.name;
    }
}
