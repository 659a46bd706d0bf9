/*
 * Drives OpenerFeature the way a page call does and checks both the answer sent back and what
 * reached the desktop. A call goes through handle_command, which checks arguments and scope, then
 * to a FakeDesktop that writes each launch to a log shared with the test, and the result returns
 * through the call's responder. The log shows that a refused call had no side effect, which the
 * answer alone could not. Each call gets a new feature, so only the log and the application carry
 * over within a test.
 */
#include "window/opener.hpp"

#include "config/embedded.hpp"
#include "framework/application.hpp"
#include "support/no_platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

namespace orvane {
namespace {

// One recorded desktop request. It owns its strings because the launcher receives views that need
// not outlive the call.
struct Launch {
    std::string target;
    std::optional<std::string> program;
    // Tells a reveal from an open of the same path, which would otherwise compare equal.
    bool reveal = false;
    bool operator==(Launch const&) const = default;
};

// Stands in for the desktop and starts nothing. The log is shared because the feature takes
// ownership of the launcher and destroys it, while the test still has to read the record
// afterwards.
class FakeDesktop final : public DesktopLauncher {
public:
    explicit FakeDesktop(std::shared_ptr<std::vector<Launch>> log, bool fail = false)
        : m_log(std::move(log))
        , m_fail(fail)
    {
    }
    Result<> open_address(std::string_view target, std::optional<std::string_view> program) override
    {
        std::lock_guard guard(m_lock);
        // Recorded before the failure check, so a launch set to fail still shows up as an attempt.
        m_log->push_back({ std::string(target), program ? std::optional<std::string>(*program) : std::nullopt, false });
        if (m_fail)
            return make_error("launch failed");
        return {};
    }
    Result<> reveal(std::string_view path) override
    {
        std::lock_guard guard(m_lock);
        m_log->push_back({ std::string(path), std::nullopt, true });
        if (m_fail)
            return make_error("no file manager");
        return {};
    }

private:
    std::mutex m_lock;
    std::shared_ptr<std::vector<Launch>> m_log;
    bool m_fail;
};

Glob glob(char const* pattern)
{
    // Dereferences the result without a check, so pass only patterns known to compile.
    return *Glob::compile(pattern);
}

// The scope the opener's default permission set would grant.
OpenerScope default_urls_scope()
{
    OpenerScope scope;
    for (char const* pattern : { "mailto:*", "tel:*", "http://*", "https://*" })
        scope.allow_urls.push_back(glob(pattern));
    scope.deny_urls.push_back(glob("https://denied.example/*"));
    scope.allow_paths.push_back(glob("/home/*"));
    scope.deny_paths.push_back(glob("/home/*/.ssh*"));
    return scope;
}

// The outcome of one call: ok is true for an Ok answer, and value holds either the result or the
// error text.
struct Answer {
    bool ok = false;
    Json value;
};

// Builds an application for each test and offers call() to send one command and wait for its
// answer. GoogleTest creates a new fixture per test, so the log starts empty each time.
class OpenerCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto config = build_embedded_configuration(AssetTable {});
        // A fatal failure here or below keeps the test body from running, so the tests can
        // dereference m_app without checking it.
        ASSERT_TRUE(config) << config.error().message;
        Builder builder;
        auto app = builder.build(std::move(*config), std::make_unique<orvane::testing::NoPlatform>());
        ASSERT_TRUE(app) << app.error().message;
        m_app = std::move(*app);
    }

    // Sends one page call to a feature over `scope` and waits for its answer.
    Answer call(std::string name, Json args, OpenerScope scope = default_urls_scope(), bool fail = false)
    {
        // Lives only for this call, so scope and failure mode can differ from one call to the
        // next. It has to stay alive until the answer has arrived.
        OpenerFeature feature(std::make_unique<FakeDesktop>(log, fail), std::move(scope));
        std::promise<Answer> promise;
        auto answered = promise.get_future();
        PageCall page_call;
        page_call.command = "plugin:opener|" + name;
        page_call.feature = "opener";
        page_call.name = name;
        page_call.args = std::move(args);
        // The lambda holds the promise by reference, so the promise must still exist when the
        // responder runs. A promise can be set only once, so a second answer would throw.
        page_call.responder = Responder([&promise](IpcAnswer answer) {
            promise.set_value({ answer.kind == IpcAnswer::Kind::Ok, std::get<Json>(answer.body) });
        });
        // Handled means only that the feature recognised the command. Refusals and argument errors
        // are Handled too, and arrive through the responder.
        EXPECT_EQ(feature.handle_command(*m_app, page_call), Feature::Dispatch::Handled);
        // The answer may come after handle_command has returned, so it is waited for rather than
        // read at once.
        EXPECT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return answered.get();
    }

    std::unique_ptr<Application> m_app;
    std::shared_ptr<std::vector<Launch>> log = std::make_shared<std::vector<Launch>>();
};

TEST_F(OpenerCommands, OpenCommandsHandTheTargetAndProgramToTheDesktop)
{
    struct Case {
        char const* command;
        Json args;
        Launch expected;
    };
    // A null "with" and the value "inAppBrowser" both mean no named program, so the launch carries
    // nullopt. Other names are passed on unchanged, and so is the target: the space in "a b" is
    // not encoded.
    Case const cases[] = {
        { "open_url", { { "url", "https://example.com/a b" } }, { "https://example.com/a b", std::nullopt } },
        { "open_url", { { "url", "mailto:a@b" }, { "with", nullptr } }, { "mailto:a@b", std::nullopt } },
        { "open_url", { { "url", "tel:123" }, { "with", "inAppBrowser" } }, { "tel:123", std::nullopt } },
        { "open_url", { { "url", "https://x.example/" }, { "with", "firefox" } }, { "https://x.example/", "firefox" } },
        { "open_path", { { "path", "/home/u/report.pdf" } }, { "/home/u/report.pdf", std::nullopt } },
        { "open_path", { { "path", "/home/u/a dir" }, { "with", "nautilus" } }, { "/home/u/a dir", "nautilus" } },
    };
    for (auto const& c : cases) {
        // The log is shared by the calls of a test, so each case must start from an empty one.
        log->clear();
        auto const answer = call(c.command, c.args);
        EXPECT_TRUE(answer.ok) << c.args.dump() << ": " << answer.value.dump();
        // A successful open has no result to report and answers with null.
        EXPECT_TRUE(answer.value.is_null()) << c.args.dump();
        EXPECT_EQ(*log, std::vector<Launch> { c.expected }) << c.args.dump();
    }
}

TEST_F(OpenerCommands, RefusalsAndArgumentErrorsNeverReachTheDesktop)
{
    struct Case {
        char const* command;
        Json args;
        char const* error;
    };
    // The texts are compared in full, since the page receives them as they are. A refusal adds
    // "with" and the program only when one is really named, so "inAppBrowser" leaves it out. For
    // "/" the missing parent is reported rather than the scope.
    Case const cases[] = {
        { "open_url", { { "url", "file:///etc/passwd" } }, "Not allowed to open url file:///etc/passwd" },
        { "open_url", { { "url", "https://denied.example/x" }, { "with", "sh" } },
            "Not allowed to open url https://denied.example/x with sh" },
        { "open_url", { { "url", "smb://host/share" }, { "with", "inAppBrowser" } }, "Not allowed to open url smb://host/share" },
        { "open_path", { { "path", "/etc/shadow" } }, "Not allowed to open path /etc/shadow" },
        { "open_path", { { "path", "/home/u/.ssh/id_rsa" }, { "with", "cat" } },
            "Not allowed to open path /home/u/.ssh/id_rsa with cat" },
        { "open_url", Json::object(), "command open_url missing required key url" },
        { "open_url", { { "url", 5 } }, "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string" },
        { "open_url", { { "url", "https://x/" }, { "with", true } },
            "invalid args `with` for command `open_url`: invalid type: boolean `true`, expected a string" },
        { "open_path", { { "url", "/home/u" } }, "command open_path missing required key path" },
        { "reveal_item_in_dir", Json::object(), "command reveal_item_in_dir missing required key paths" },
        { "reveal_item_in_dir", { { "paths", "/home/u/a" } },
            "invalid args `paths` for command `reveal_item_in_dir`: invalid type: string \"/home/u/a\", expected a sequence" },
        { "reveal_item_in_dir", { { "paths", { "/home/u/a", 1 } } },
            "invalid args `paths` for command `reveal_item_in_dir`: invalid type: integer `1`, expected a string" },
        { "reveal_item_in_dir", { { "paths", { "/" } } }, "Path doesn't have a parent: /" },
        { "reveal_item_in_dir", { { "paths", { "/home/u/a", "/etc/x" } } }, "Not allowed to open path /etc/x" },
    };
    for (auto const& c : cases) {
        log->clear();
        auto const answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.args.dump();
        EXPECT_EQ(answer.value, Json(c.error)) << c.args.dump();
        // Matters most for the last case: /home/u/a is allowed and comes first, yet nothing is
        // revealed, so the whole list must be checked before the first launch.
        EXPECT_TRUE(log->empty()) << c.args.dump();
    }
}

TEST_F(OpenerCommands, WithNoScopeEveryCommandIsRefused)
{
    // The empty braces replace the default scope with one that has no patterns. With nothing
    // allowed, even an ordinary https address is refused.
    EXPECT_EQ(call("open_url", { { "url", "https://example.com/" } }, {}).value,
        Json("Not allowed to open url https://example.com/"));
    EXPECT_EQ(call("reveal_item_in_dir", { { "paths", { "/home/u/a" } } }, {}).value,
        Json("Not allowed to open path /home/u/a"));
    EXPECT_TRUE(log->empty());
}

TEST_F(OpenerCommands, RevealShowsEveryPathAndLaunchFailuresComeBackAsText)
{
    auto const revealed = call("reveal_item_in_dir", { { "paths", { "/home/u/a", "/home/u/b c" } } });
    EXPECT_TRUE(revealed.ok);
    // Each path gives its own reveal, in the order sent, and the space in "b c" is kept.
    EXPECT_EQ(*log, (std::vector<Launch> { { "/home/u/a", std::nullopt, true }, { "/home/u/b c", std::nullopt, true } }));

    // The scope admits these targets, so the error comes from the launcher itself and reaches the
    // page word for word.
    EXPECT_EQ(call("open_url", { { "url", "https://example.com/" } }, default_urls_scope(), true).value, Json("launch failed"));
    EXPECT_EQ(call("reveal_item_in_dir", { { "paths", { "/home/u/a" } } }, default_urls_scope(), true).value,
        Json("no file manager"));
}

TEST_F(OpenerCommands, OtherCommandsAreNotTheFeatures)
{
    OpenerFeature feature(std::make_unique<FakeDesktop>(log));
    PageCall page_call;
    // Close to open_url and open_path but neither of them: names must match exactly, and an
    // unknown one is reported as NotFound instead of being answered with an error.
    page_call.name = "open";
    EXPECT_EQ(feature.handle_command(*m_app, page_call), Feature::Dispatch::NotFound);
}

TEST_F(OpenerCommands, TheFeatureInjectsTheLinkHandOffScript)
{
    OpenerFeature feature(std::make_unique<FakeDesktop>(log));
    auto const scripts = feature.page_scripts(*m_app);
    // Fatal, because front() on an empty list would be undefined.
    ASSERT_EQ(scripts.size(), 1u);
    // Looks only for the command name and the global object the script depends on, so the rest of
    // its text can change freely. Renaming either one in the script fails here.
    EXPECT_NE(scripts.front().find("plugin:opener|open_url"), std::string::npos);
    EXPECT_NE(scripts.front().find("__CORVID_INTERNALS__"), std::string::npos);
}

}
}
