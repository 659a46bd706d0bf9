/*
 * Runs the application framework against fakes, then checks its helpers for navigation, UI-thread
 * posting, download names and reload delays. A Builder takes recording features and a fake
 * platform; build initializes them, and run enters the fake loop, which reports window events back
 * to the application. The fakes write to one log shared by the tests, so a test that reads it
 * clears it first. The UI poster is process-wide state too, so tests that set it either remove it
 * again or work in a child process.
 */
#include "framework/application.hpp"
#include "framework/download_file.hpp"
#include "framework/navigation.hpp"
#include "framework/reload_backoff.hpp"
#include "framework/ui_thread.hpp"
#include "support/null_web_view.hpp"

#include <gtest/gtest.h>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;

namespace {

// One log for the platform, the features and the test callbacks, so that the order between them
// can be compared, not just the order within each.
std::vector<std::string> g_log;

using FakeWebView = orvane::testing::NullWebView;

class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label) : m_label(std::move(label)) { }
    std::string const& do_label() const override { return m_label; }
    // A reference cannot stand for "none", so a call that these tests do not expect ends the
    // process.
    WebView& do_webview() override { std::abort(); }
    Result<> do_unminimize() override { return {}; }
    Result<> do_set_focus() override { return {}; }
    void do_close() override { }

private:
    std::string m_label;
};

// A loop that starts, lets the test script window events, then ends when the
// last window closes.
class FakePlatform final : public Platform {
public:
    Result<> do_init() override
    {
        g_log.push_back("platform:init");
        return {};
    }
    // Plays a whole session in one call. Windows must be created during on_loop_started, otherwise
    // the loop ends at once. The close request arrives while the window still exists, and
    // Destroyed after it is gone, so a lookup made then finds nothing. The result is -1 unless
    // do_quit was called, which makes a missing quit visible.
    int do_run(PlatformClient& client) override
    {
        g_log.push_back("platform:run");
        client.on_loop_started();
        if (windows.empty())
            return quit_code.value_or(-1);
        client.on_window_event("main", WindowEventKind::CloseRequested);
        windows.clear();
        client.on_window_event("main", WindowEventKind::Destroyed);
        client.on_last_window_closed();
        return quit_code.value_or(-1);
    }
    // Only remembers the code. The scripted loop runs on to its end and returns it there.
    void do_quit(int code) override { quit_code = code; }
    Result<Window*> do_create_window(WindowSpec const& settings, WebViewSpec webview) override
    {
        // Kept so that a test can read the scripts and call the hooks as the engine would.
        last_webview = std::move(webview);
        windows.push_back(std::make_unique<FakeWindow>(settings.label));
        return windows.back().get();
    }
    // Ignores the label and returns the first window, which is enough for tests that open one at
    // most.
    Window* do_find_window(std::string_view) override { return windows.empty() ? nullptr : windows.front().get(); }
    Result<std::filesystem::path> do_user_data_folder() const override { return std::filesystem::path("/tmp"); }
    void do_exit_cleanup() override { g_log.push_back("platform:exit_cleanup"); }

    std::vector<std::unique_ptr<FakeWindow>> windows;
    std::optional<int> quit_code;
    WebViewSpec last_webview;
};

// A feature that logs what it is told and can be made to fail its initialization or refuse
// navigations. The tag tells two features of the same name apart in the log, but is not part of
// the name.
class RecordingFeature final : public Feature {
public:
    RecordingFeature(std::string name, std::string tag = "", bool fail = false)
        : m_name(std::move(name)), m_tag(std::move(tag)), m_fail(fail) { }
    std::string_view name() const override { return m_name; }
    Result<> initialize(Application&, Json const& settings) override
    {
        // Logged before the failure check, so a failing feature leaves a trace too. The
        // ":settings" suffix appears only when the configuration had something for this feature.
        g_log.push_back("init:" + m_name + m_tag + (settings.is_null() ? "" : ":settings"));
        if (m_fail)
            return make_error("boom");
        return {};
    }
    void on_run_event(Application&, RunEvent& event) override
    {
        // Indexed by the numeric value of the event kind, so the names must stay in the order of
        // that enumeration and cover all of it; a kind added there needs a name here.
        static char const* const names[] = { "ready", "window", "exit-requested", "exit" };
        g_log.push_back("event:" + m_name + ":" + names[static_cast<int>(event.kind)]);
    }
    std::vector<std::string> page_scripts(Application const&) const override { return { "/*" + m_name + "*/" }; }
    bool on_navigation(Url const&) override { return !refuse_navigation; }
    void on_document_replaced(Application&, std::string const& label) override
    {
        g_log.push_back("replaced:" + m_name + ":" + label);
    }

    // Public so that a test can switch it through a raw pointer once the application owns the
    // feature.
    bool refuse_navigation = false;

private:
    std::string m_name, m_tag;
    bool m_fail;
};

// Built from empty input, so the recording features get null settings and log no suffix.
EmbeddedConfiguration test_config()
{
    auto config = build_embedded_configuration({});
    EXPECT_TRUE(config);
    return std::move(*config);
}

}

// The list goes from [a] to [a, b], then the second "a" drops the first and is appended: [b, a].
TEST(FeatureStore, IsUniqueByNameAndReRegistrationMovesToTheEnd)
{
    FeatureStore store;
    store.add(std::make_unique<RecordingFeature>("a", "1"));
    store.add(std::make_unique<RecordingFeature>("b"));
    store.add(std::make_unique<RecordingFeature>("a", "2"));
    ASSERT_EQ(store.list().size(), 2u);
    EXPECT_EQ(store.list()[0]->name(), "b");
    EXPECT_EQ(store.list()[1]->name(), "a");
}

TEST(Application, StartsUpInOrderRunsSetupOnceAndExitsWithZero)
{
    g_log.clear();
    Builder builder;
    // The key belongs to the builder, and a second builder must come up with another one.
    EXPECT_EQ(builder.invoke_key().size(), 20u);
    EXPECT_NE(builder.invoke_key(), Builder().invoke_key());
    builder.add_feature(std::make_unique<RecordingFeature>("single-instance"));
    builder.add_feature(std::make_unique<RecordingFeature>("notification"));
    builder.add_feature(std::make_unique<RecordingFeature>("opener"));
    int setup_runs = 0;
    // Runs from inside the platform's loop, not during build: "platform:run" precedes "setup" in
    // the expected order.
    builder.set_setup([&](Application& app) -> Result<> {
        ++setup_runs;
        g_log.push_back("setup");
        WindowSpec window { "main", "Orvane", { 1280, 840 }, Size { 900, 600 }, std::nullopt };
        // The map drops the window pointer, turning the result into the empty one that a setup
        // returns, while an error passes through.
        return app.create_window(window, "https://example.test/", "/tmp/p", "/tmp/p/cache", nullptr).map([](Window*) { });
    });
    auto platform = std::make_unique<FakePlatform>();
    // Ownership moves to the application below; the raw pointer is valid for as long as the
    // application lives.
    auto* fake = platform.get();
    auto app = builder.build(test_config(), std::move(platform));
    ASSERT_TRUE(app) << app.error().message;

    // Built-ins were registered before ours, in their fixed order.
    std::vector<std::string> names;
    for (auto const& feature : (*app)->features().list())
        names.emplace_back(feature->name());
    std::vector<std::string> expected = builtin_feature_names();
    expected.insert(expected.end(), { "single-instance", "notification", "opener" });
    EXPECT_EQ(names, expected);

    EXPECT_EQ((*app)->run([](Application&, RunEvent&) { g_log.push_back("callback"); }), 0);
    EXPECT_EQ(setup_runs, 1);
    // The first four entries come from build and the others from run. Setup finishes before any
    // feature hears "ready", and the run callback comes after the features.
    std::vector<std::string> const order = { "platform:init", "init:single-instance", "init:notification", "init:opener",
        "platform:run", "setup", "event:single-instance:ready", "event:notification:ready", "event:opener:ready",
        "callback" };
    // Guards the iterator arithmetic below. Only the start and the end of the log are compared, as
    // the window events and the exit request fall in between.
    ASSERT_GE(g_log.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(g_log.begin(), g_log.begin() + order.size()), order);
    // Exit requested, then the exit event, then the clean-up.
    auto const tail = std::vector<std::string>(g_log.end() - 5, g_log.end());
    // Exit follows the same path as ready, features in store order and then the callback, with the
    // platform's clean-up as the very last entry.
    EXPECT_EQ(tail, (std::vector<std::string> { "event:single-instance:exit", "event:notification:exit",
                        "event:opener:exit", "callback", "platform:exit_cleanup" }));

    // Scripts: page API scripts first, then each feature's in store order.
    auto const& scripts = fake->last_webview.scripts;
    ASSERT_GE(scripts.size(), 3u);
    // Three features were added, so their scripts are the last three, and the third from the end
    // belongs to the first of them.
    EXPECT_EQ(scripts[scripts.size() - 3], "/*single-instance*/");
    EXPECT_EQ(scripts.back(), "/*opener*/");
}

TEST(Application, AFailingFeatureEndsTheBuildWithItsName)
{
    Builder builder;
    builder.add_feature(std::make_unique<RecordingFeature>("opener", "", true));
    auto app = builder.build(test_config(), std::make_unique<FakePlatform>());
    ASSERT_FALSE(app);
    // The feature's own message, "boom", is kept behind a prefix that names the feature.
    EXPECT_EQ(app.error().message, "failed to initialize plugin `opener`: boom");
}

TEST(Application, NavigationUnparsableIsRefusedOtherwiseDeciderThenFeatures)
{
    Builder builder;
    auto feature = std::make_unique<RecordingFeature>("opener");
    // Taken before the move, to change the feature's answer later in the test.
    auto* hook = feature.get();
    builder.add_feature(std::move(feature));
    auto app = builder.build(test_config(), std::make_unique<FakePlatform>());
    ASSERT_TRUE(app);
    auto const allow_all = [](Url const&, NavigationInitiator) { return true; };
    auto const refuse_all = [](Url const&, NavigationInitiator) { return false; };
    // Addresses the engine took but the URL parser rejects are never
    // decided, and never allowed.
    for (char const* rejected : { "not an address", "https://exa mple.test/", "https://[::1/", "http://999.1.1.1/" })
        EXPECT_FALSE((*app)->decide_navigation(allow_all, rejected)) << rejected;
    // The decider below assigns and returns in one expression, so it records the gesture flag and
    // also allows the navigation.
    bool told_gesture = false;
    (*app)->decide_navigation([&](Url const&, NavigationInitiator initiator) { return told_gesture = initiator.user_gesture; },
        "https://example.test/", NavigationInitiator { true, false });
    EXPECT_TRUE(told_gesture);
    // The feature still allows everything here, so the refusal is the decider's.
    EXPECT_FALSE((*app)->decide_navigation(refuse_all, "https://example.test/"));
    EXPECT_TRUE((*app)->decide_navigation(allow_all, "https://example.test/"));
    hook->refuse_navigation = true;
    // Now the decider allows and the feature refuses: one refusal from either side is enough.
    EXPECT_FALSE((*app)->decide_navigation(allow_all, "https://example.test/"));
}

TEST(Application, EveryFeatureHearsThatAWebViewReplacedItsDocument)
{
    Builder builder;
    builder.add_feature(std::make_unique<RecordingFeature>("notification"));
    builder.add_feature(std::make_unique<RecordingFeature>("opener"));
    auto platform = std::make_unique<FakePlatform>();
    auto* fake = platform.get();
    auto app = builder.build(test_config(), std::move(platform));
    ASSERT_TRUE(app);
    WindowSpec window { "main", "Orvane", { 1280, 840 }, std::nullopt, std::nullopt };
    // The hook reaches the platform with the web view settings, so a window has to be created
    // before there is anything to call.
    ASSERT_TRUE((*app)->create_window(window, "https://example.test/", "/tmp/p", "/tmp/p/cache", nullptr));
    // Calling an empty std::function would throw, so its presence is asserted first.
    ASSERT_TRUE(fake->last_webview.on_document_replaced);
    // Drops the entries from initialization, leaving just what the hook causes.
    g_log.clear();
    FakeWebView view("main");
    fake->last_webview.on_document_replaced(view);
    EXPECT_EQ(g_log, (std::vector<std::string> { "replaced:notification:main", "replaced:opener:main" }));
}

TEST(Navigation, AnInitiatorOtherThanTheTopDocumentIsToldOnlyByMetadataItCouldNeverSend)
{
    struct Case {
        char const* top;
        char const* target;
        char const* fetch_site;
        bool other_frame;
    };
    constexpr Case cases[] = {
        // The top document's own navigations, as the engine marks them.
        { "https://app.test/", "https://app.test/next", "same-origin", false },
        { "https://app.test/", "https://other.test/", "cross-site", false },
        { "https://app.test/", "https://beta.app.test/", "same-site", false },
        { "https://app.test/", "https://app.test:8443/", "same-site", false },
        // What only a document of another origin could have sent.
        { "https://app.test/", "https://app.test/api/connect", "cross-site", true },
        { "https://app.test/", "https://app.test/api/connect", "same-site", true },
        { "https://app.test/", "https://other.test/x", "same-origin", true },
        { "https://app.test/x", "http://app.test/x", "same-origin", true },
        // A frame of a third origin looks like the top document: not told.
        { "https://app.test/", "https://third.test/", "cross-site", false },
        // Nothing to tell from: no metadata, the shell's own loads, no top
        // document yet, opaque origins, unknown values.
        { "https://app.test/", "https://app.test/", "", false },
        { "https://app.test/", "https://app.test/", "none", false },
        { "", "https://app.test/", "cross-site", false },
        { "about:blank", "https://app.test/", "same-origin", false },
        { "https://app.test/", "data:text/html,x", "same-origin", false },
        { "https://app.test/", "https://app.test/", "Cross-Site", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(started_by_other_frame(c.top, c.target, c.fetch_site), c.other_frame)
            << c.top << " -> " << c.target << " (" << c.fetch_site << ")";
}

TEST(UiThread, PostsQueuedBeforeAPosterExistsRunWhenItArrives)
{
    std::vector<std::function<void()>> queue;
    // Clears a poster left by an earlier test, so that the post below has to wait.
    set_ui_poster(nullptr);
    int ran = 0;
    post_to_ui([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    set_ui_poster([&](std::function<void()> task) { queue.push_back(std::move(task)); });
    // Setting the poster passed the waiting task on at once, but passing on is not running: the
    // count changes when the test calls the task.
    ASSERT_EQ(queue.size(), 1u);
    queue.front()();
    EXPECT_EQ(ran, 1);
    // The poster refers to the local queue, so it must be removed before the queue goes out of
    // scope.
    set_ui_poster(nullptr);
}

TEST(DownloadFile, NamesStayInsideTheFolder)
{
    struct Case {
        std::string_view suggested;
        std::string_view name;
    };
    // Only the part after the last slash or backslash counts; control characters, leading dots and
    // trailing dots and spaces are then dropped. "../../.bashrc" becomes ".bashrc", then "bashrc".
    // When nothing is left, the default name is used.
    Case const cases[] = {
        { "report.pdf", "report.pdf" },
        { "../../.bashrc", "bashrc" },
        { "/etc/passwd", "passwd" },
        { "a\\b\\c.txt", "c.txt" },
        { "..", "téléchargement" },
        { "", "téléchargement" },
        { " . ", "téléchargement" },
        { "line\nbreak\t.txt", "linebreak.txt" },
        { "trailing. ", "trailing" },
        { "relevé été.pdf", "relevé été.pdf" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
    // Long names are cut on a character boundary.
    auto const long_name = download_file_name(std::string(300, 'x') + std::string("é"));
    EXPECT_LE(long_name.size(), 255u);
    // Sanitizing a name that already went through must change nothing.
    EXPECT_EQ(long_name, download_file_name(long_name));
    // 150 one-byte letters and 60 two-byte ones make 270 bytes, too long for a name. The 238 bytes
    // kept are the 150 letters plus 44 whole accented ones.
    std::string accented(150, 'a');
    for (int i = 0; i < 60; ++i)
        accented += "é";
    auto const cut = download_file_name(accented);
    EXPECT_EQ(cut.size(), 238u) << "never between the two bytes of a character";
    EXPECT_EQ(cut.substr(0, 150), std::string(150, 'a'));
}

TEST(DownloadFile, AFreeNameNeverReplacesAFile)
{
    std::set<std::filesystem::path> taken = { "/d/report.pdf", "/d/report (2).pdf", "/d/notes", "/d/.hidden" };
    // The existence test is passed in, so no real folder is touched and the set decides which
    // names are taken.
    auto const exists = [&](std::filesystem::path const& path) { return taken.count(path) > 0; };
    EXPECT_EQ(free_download_path("/d", "new.pdf", exists), "/d/new.pdf");
    // The plain name and number 2 are taken, so 3 is the first one free. Numbering starts at 2,
    // the plain name being the first.
    EXPECT_EQ(free_download_path("/d", "report.pdf", exists), "/d/report (3).pdf");
    EXPECT_EQ(free_download_path("/d", "notes", exists), "/d/notes (2)");
    // The leading dot does not start an extension, so the number goes at the end; in a.tar.gz only
    // the last extension counts.
    EXPECT_EQ(free_download_path("/d", ".hidden", exists), "/d/.hidden (2)");
    EXPECT_EQ(free_download_path("/d", "a.tar.gz", [](auto const& p) { return p == "/d/a.tar.gz"; }), "/d/a.tar (2).gz");
    // Names are UTF-8 whatever the system's narrow encoding.
    auto const name_of = [](std::filesystem::path const& path) {
        // u8string gives UTF-8 on each platform, whereas string() would go through the narrow
        // encoding on Windows. Its bytes are copied one by one because its character type may
        // differ from char.
        auto const text = path.filename().u8string();
        return std::string(text.begin(), text.end());
    };
    auto const accented
        = free_download_path("/d", "téléchargement é.pdf", [&](auto const& p) { return name_of(p) == "téléchargement é.pdf"; });
    EXPECT_EQ(name_of(accented), "téléchargement é (2).pdf");
}

TEST(UiThreadDeathTest, UiOnlyCodeOffTheUiThreadEndsTheProcessInEveryBuild)
{
    // This style starts the test program afresh for the child instead of running on in a plain
    // fork, which matters when threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The failed check ends the whole child process from the second thread, so join is not
    // expected to return.
    EXPECT_DEATH(std::thread([] { assert_ui_thread(); }).join(), "UI-only code ran off the UI thread");
    // On the UI thread it is silent.
    assert_ui_thread();
}

TEST(UiThreadDeathTest, NothingPostedAfterTheCloseEverRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Closing cannot be undone, so it happens in a child process and leaves the other tests their
    // poster. The first post reaches the queue. The second waits without a poster and is dropped
    // by the close, and the later ones, from another thread or after a new poster, go nowhere. One
    // queued task that ran once gives exit code 0.
    EXPECT_EXIT(
        {
            std::vector<std::function<void()>> queue;
            set_ui_poster([&](std::function<void()> task) { queue.push_back(std::move(task)); });
            int ran = 0;
            post_to_ui([&] { ++ran; });
            set_ui_poster(nullptr);
            post_to_ui([&] { ++ran; });
            close_ui_poster();
            std::thread([&] { post_to_ui([&] { ++ran; }); }).join();
            // A later poster does not open the way again, nor get what was
            // queued before the close.
            set_ui_poster([&](std::function<void()> task) { queue.push_back(std::move(task)); });
            post_to_ui([&] { ++ran; });
            for (auto& task : queue)
                task();
            std::exit(queue.size() == 1 && ran == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}


TEST(ReloadBackoff, EndsInARowWaitLongerUpToAMinuteAndAStablePageStartsAfresh)
{
    using namespace std::chrono_literals;
    // A clock moved by hand: the backoff reads this variable through the lambda, so minutes pass
    // without waiting.
    ReloadBackoff::Clock::time_point now {};
    ReloadBackoff backoff([&] { return now; });
    // A page that ends its process as soon as it is loaded again (1 s after
    // each reload).
    std::vector<long> waits;
    // Each round waits as told, reloads, and fails one second later. The delay starts at 0, then
    // doubles from 1 to 32; the next would be 64 and is held at 60.
    for (int i = 0; i < 10; ++i) {
        auto const wait = backoff.next_wait();
        waits.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        now += wait + 1s;
    }
    EXPECT_EQ(waits, (std::vector<long> { 0, 1, 2, 4, 8, 16, 32, 60, 60, 60 }));
    // Up for a minute after its last reload: the next end reloads at once.
    now += 60s;
    // The loop left the clock one second after the last reload, so the page has now been up for 61
    // seconds and the count starts again.
    EXPECT_EQ(backoff.next_wait(), ReloadBackoff::Clock::duration::zero());
    // The reload was immediate, so the page was up for just 59 seconds, short of a minute. This
    // end counts as the second in a row and waits one second.
    now += 59s;
    EXPECT_EQ(backoff.next_wait(), 1s);
}
