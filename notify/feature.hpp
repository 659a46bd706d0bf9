#pragma once

#include "base/result.hpp"
#include "framework/feature.hpp"
#include "notify/delivery.hpp"
#include "notify/registry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::notify {

// What the feature needs from the world; the platform library supplies the
// real ones, tests supply fakes.
struct NotificationServices {
    std::shared_ptr<Notifier> notifier;
    // The running executable's full path.
    std::function<Result<std::filesystem::path>()> executable_path;
    // Runs a task on the shell's worker pool. Default: TaskPool::shared().
    std::function<void(std::function<void()>)> run_task;
    // A fresh id for a record without one. Default: the system's random source.
    std::function<Result<std::int32_t>()> random_id;
    // How many deliveries may be in flight at once.
    DeliveryLimits delivery_limits;
};

// The "notification" feature: the page's notification commands, the action
// type and listener registries, and delivery to the desktop.
class NotificationFeature final : public Feature {
public:
    explicit NotificationFeature(NotificationServices services);

    std::string_view name() const override { return "notification"; }
    // Takes the application identifier and product name from the embedded
    // configuration.
    Result<> initialize(Application&, Json const& settings) override;
    // The replacement of the page's `window.Notification`.
    std::vector<std::string> page_scripts(Application const&) const override;
    Dispatch handle_command(Application&, PageCall& call) override;
    // Every command but the two listener commands runs on the task pool.
    CommandThread command_thread(std::string_view name) const override;
    // A page's listeners go with its document: their channels reach nothing
    // any more, and they would keep every later notification waiting.
    void on_document_replaced(Application&, std::string const& webview_label) override;

    // The same without an application; the identity is set by `initialize`
    // or by `set_identity`.
    Dispatch dispatch(PageCall& call);
    void set_identity(std::string application_identifier, std::string product_name);

    NotificationState& state();

    // The notification replacement script as injected into pages.
    static std::string replacement_script();

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

// The feature wired to this desktop's notification service; defined by the
// platform library (orvane_notify_linux).
std::unique_ptr<NotificationFeature> make_notification_feature();

}
