#pragma once

#include "bridge/bridge.hpp"
#include "config/embedded.hpp"
#include "framework/application.hpp"
#include "support/no_platform.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing {

inline constexpr std::string_view home_host = "app.orvane.fr";
inline constexpr std::string_view second_host = "beta.orvane.fr";
inline constexpr std::string_view run_key = "0123456789abcdefghij";

// A stand-in for the notification feature: the two commands a page can see
// answered on this desktop, plus a few that show the bridge's handling.
class FakeNotification final : public Feature {
public:
    std::string_view name() const override { return "notification"; }
    Result<> initialize(Application&, Json const&) override { return {}; }
    // Like the real feature: only the listener command wants the UI thread.
    CommandThread command_thread(std::string_view name) const override
    {
        return name == "register_listener" ? CommandThread::Ui : CommandThread::Worker;
    }

    Dispatch handle_command(Application&, PageCall& call) override
    {
        calls.push_back(call.name);
        on_worker.push_back(call.on_worker);
        last_origin = call.origin;
        if (call.name == "is_permission_granted") {
            call.responder.resolve(true);
            return Dispatch::Handled;
        }
        if (call.name == "request_permission") {
            call.responder.resolve("granted");
            return Dispatch::Handled;
        }
        if (call.name == "notify") {
            if (!call.args.contains("options")) {
                call.responder.reject(missing_key_error("plugin:notification|notify", "options"));
                return Dispatch::Handled;
            }
            call.responder.resolve(nullptr);
            return Dispatch::Handled;
        }
        if (call.name == "register_listener") {
            auto channel = call.channel(call.args.value("handler", std::string()));
            if (!channel) {
                call.responder.reject(invalid_args_error("handler", "plugin:notification|register_listener",
                    channel.error().message));
                return Dispatch::Handled;
            }
            channels.push_back(*channel);
            call.responder.resolve(nullptr);
            return Dispatch::Handled;
        }
        if (call.name == "remove_active")
            throw std::runtime_error("registry broke");
        return Dispatch::NotFound;
    }

    std::vector<std::string> calls;
    std::vector<bool> on_worker;
    std::string last_origin;
    std::vector<Channel> channels;
};

// What the page would see: answers by kind and value, scripts by web view.
struct Recorder {
    std::mutex lock;
    std::vector<IpcAnswer> answers;
    std::vector<std::pair<std::string, std::string>> scripts;
    std::vector<std::string> diagnostics;

    Responder::Sink sink()
    {
        return [this](IpcAnswer answer) {
            std::lock_guard guard(lock);
            answers.push_back(std::move(answer));
        };
    }
};

inline std::string answer_text(IpcAnswer const& answer)
{
    auto const& value = std::get<Json>(answer.body);
    return (answer.kind == IpcAnswer::Kind::Ok ? "ok " : "error ") + (value.is_string() ? value.get<std::string>() : value.dump());
}

// An application with the fake feature and the built-in names, and a bridge
// on the real grant table of this program.
struct BridgeFixture {
    BridgeFixture()
    {
        auto table = build_grant_table(home_host, second_host);
        if (!table)
            throw std::runtime_error(table.error().message);
        grants = std::move(*table);
        Builder builder;
        auto owned = std::make_unique<FakeNotification>();
        feature = owned.get();
        builder.add_feature(std::move(owned));
        auto built = builder.build(EmbeddedConfiguration {}, std::make_unique<NoPlatform>());
        if (!built)
            throw std::runtime_error(built.error().message);
        app = std::move(*built);
        BridgeOptions options;
        options.local_form = LocalForm::CustomScheme;
        options.run_script = [this](std::string const& label, std::string script) {
            std::lock_guard guard(recorder.lock);
            recorder.scripts.emplace_back(label, std::move(script));
        };
        options.diagnostic = [this](std::string_view line) { recorder.diagnostics.emplace_back(line); };
        options.inline_channel_limit = 256;
        // Decoding and dispatch run in place, so every answer is there when
        // a handler returns.
        options.run_off_ui = [](std::function<void()> task) { task(); };
        options.run_on_ui = [this](std::function<void()> task) {
            if (hold_ui)
                ui_tasks.push_back(std::move(task));
            else
                task();
        };
        bridge = std::make_unique<Bridge>(*app, std::string(run_key), grants, options);
    }

    DecodedCall call(std::string command, std::string origin, Json args = Json::object())
    {
        DecodedCall decoded;
        decoded.invoke_key = std::string(run_key);
        decoded.command = std::move(command);
        decoded.origin = std::move(origin);
        decoded.webview_label = "main";
        decoded.args = std::move(args);
        return decoded;
    }

    // Handles one call and returns its one answer, or nothing.
    std::optional<std::string> answer(DecodedCall decoded)
    {
        auto const before = recorder.answers.size();
        bridge->handle_page_call(std::move(decoded), recorder.sink());
        if (recorder.answers.size() == before)
            return std::nullopt;
        EXPECT_EQ(recorder.answers.size(), before + 1);
        return answer_text(recorder.answers.back());
    }

    // While set, what the bridge posts to the UI thread waits in ui_tasks.
    bool hold_ui = false;
    std::vector<std::function<void()>> ui_tasks;
    GrantTable grants;
    FakeNotification* feature = nullptr;
    std::unique_ptr<Application> app;
    Recorder recorder;
    std::unique_ptr<Bridge> bridge;
};

}
