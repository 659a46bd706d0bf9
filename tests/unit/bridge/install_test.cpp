/*
 * Checks what installing the bridge adds to a web view's settings, without opening a window. A
 * fake platform keeps the settings that create_window passes to it, and the test then inspects the
 * scripts and calls the captured scheme handler as a web view would. The request goes through the
 * real bridge, up to its refusal.
 */
#include "bridge/install.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

namespace {

// Keeps the web view settings the application hands to the platform.
class CapturingPlatform final : public Platform {
public:
    // The target must outlive the platform, which writes through this pointer when a window is
    // created.
    explicit CapturingPlatform(WebViewSpec* captured)
        : m_captured(captured)
    {
    }
    Result<> do_init() override { return {}; }
    int do_run(PlatformClient&) override { return 0; }
    void do_quit(int) override { }
    Result<Window*> do_create_window(WindowSpec const&, WebViewSpec settings) override
    {
        *m_captured = std::move(settings);
        // The settings are already saved by now, so the error costs nothing: the test discards the
        // result of create_window.
        return make_error("no windows here");
    }
    Window* do_find_window(std::string_view) override { return nullptr; }
    Result<std::filesystem::path> do_user_data_folder() const override { return std::filesystem::path("/nonexistent"); }
    void do_exit_cleanup() override { }

private:
    WebViewSpec* m_captured;
};

}

TEST(InstallBridge, WiresTheSchemeTheHandlerAndTheScriptsFirst)
{
    WebViewSpec settings;
    Builder builder;
    builder.add_feature(std::make_unique<FakeNotification>());
    auto app = builder.build(EmbeddedConfiguration {}, std::make_unique<CapturingPlatform>(&settings),
        [](Application& app) { return install_bridge(app); });
    ASSERT_TRUE(app) << app.error().message;
    (void)(*app)->create_window(WindowSpec { "main", "Orvane", { 800, 600 }, {}, {} }, "https://app.orvane.fr", {}, {},
        nullptr);

    ASSERT_GE(settings.scripts.size(), 3u);
    EXPECT_NE(settings.scripts[0].find("isCorvid"), std::string::npos);
    EXPECT_NE(settings.scripts[1].find("const INVOKE_KEY = " + to_js_literal(Json((*app)->invoke_key())) + ";"),
        std::string::npos);
    EXPECT_NE(settings.scripts[2].find("data-corvid-drag-region"), std::string::npos);
    // The invoke key may appear in the second script alone; the index is printed if another one
    // contains it.
    for (std::size_t i = 0; i < settings.scripts.size(); ++i) {
        if (i != 1) {
            EXPECT_EQ(settings.scripts[i].find((*app)->invoke_key()), std::string::npos) << i;
        }
    }
    // Asserted before use: operator[] below would otherwise insert an empty handler and calling it
    // would throw.
    ASSERT_TRUE(settings.schemes.contains("ipc"));
    ASSERT_TRUE(settings.message_handlers.contains("ipc"));

    // The scheme handler answers through the responder it was given: the
    // empty grant table of a default configuration refuses everything.
    SchemeRequest request;
    request.method = "POST";
    // Percent-decoded, the path is plugin:notification|notify, the name that comes back in the
    // refusal.
    request.uri = "ipc://localhost/plugin%3Anotification%7Cnotify";
    request.headers = { { "Origin", "https://app.orvane.fr" }, { "Corvid-Callback", "1" }, { "Corvid-Error", "2" },
        { "Corvid-Invoke-Key", (*app)->invoke_key() }, { "Content-Type", "application/json" } };
    request.body = "{}";
    request.webview_label = "main";
    std::vector<SchemeResponse> responses;
    settings.schemes["ipc"](request, [&](SchemeResponse response) { responses.push_back(std::move(response)); });
    // Read right after the call, so the handler must have answered before returning, and exactly
    // once.
    ASSERT_EQ(responses.size(), 1u);
    // The body is a JSON string, quotes included. The fake feature would have complained about the
    // missing "options" key, so this message also shows that the call was refused before reaching
    // it.
    EXPECT_EQ(responses[0].body, R"("Command plugin:notification|notify not allowed by ACL")");
}
