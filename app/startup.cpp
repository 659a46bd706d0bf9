#include "app/startup.hpp"

#include "app/desktop.hpp"
#include "app/single_instance.hpp"
#include "assets/embedded_assets.hpp"
#include "assets/local_content.hpp"
#include "assets/offline_page.hpp"
#include "base/fatal.hpp"
#include "base/thread.hpp"
#include "bridge/install.hpp"
#include "framework/application.hpp"
#include "framework/task_pool.hpp"
#include "notify/feature.hpp"
#include "url/url.hpp"
#include "window/downloads.hpp"
#include "window/opener.hpp"
#include "window/setup.hpp"

#include <cstdlib>
#include <optional>
#include <orvane/build_config.hpp>

namespace orvane {

namespace {

constexpr std::size_t config_worker_stack = 8 * 1024 * 1024;

EmbeddedConfiguration configuration_from_worker()
{
    std::optional<EmbeddedConfiguration> config;
    auto worker = NativeThread::spawn("config", config_worker_stack, [&config] {
        auto built = build_embedded_configuration(embedded_asset_table());
        if (!built)
            report_fatal("failed to build the embedded configuration: " + built.error().message);
        config = std::move(*built);
    });
    if (!worker)
        report_fatal("unable to create thread with 8MiB stack: " + worker.error().message);
    worker->join();
    return std::move(*config);
}

// Downloads the shell allows go to the user's download folder; each one that
// ends is told to the user by a desktop notification.
Result<> attach_downloads(Application& app)
{
    auto home = Url::parse(app.config().home_address());
    if (!home)
        return make_error("the home address does not parse: " + home.error().message);
    std::filesystem::path const folder = desktop_download_folder();
    std::shared_ptr<notify::Notifier> notifier = make_desktop_notifier();
    std::string identifier = app.config().config().identifier;
    install_downloads(app, *home, folder, [notifier, identifier](DownloadNotice const& notice) {
        notify::DeliveryRequest request;
        request.application_identifier = identifier;
        request.title = notice.title;
        request.body = notice.body;
        auto const executable = desktop_executable_path();
        auto const notification
            = notify::make_desktop_notification(request, executable ? *executable : std::filesystem::path("orvane"));
        // Told from a worker, never from inside the engine's download event:
        // a desktop whose notifier does not hand on at once (Windows toasts:
        // out-of-process calls and a pause) would hold the window's thread.
        auto show = [notifier, notification] { notifier->show(notification, [](Result<>) {}, nullptr); };
        if (notifier->hands_off_at_once())
            show();
        else
            TaskPool::shared().post(std::move(show));
    });
    return {};
}

// The run-event callback: it never prevents an exit and sets no code.
void on_run_event(Application&, RunEvent&) { }

}

void run_shell()
{
    Builder builder;
    builder.add_feature(std::make_unique<SingleInstanceFeature>(restore_main_window));
    builder.add_feature(notify::make_notification_feature());
    builder.add_feature(std::make_unique<OpenerFeature>());
    builder.set_setup(run_setup);

    auto config = configuration_from_worker();

    // The page bridge, the local content scheme and the offline page attach
    // to the application between the built-in features and ours.
    auto const attach = [](Application& app) -> Result<> {
        if (auto bridge = install_bridge(app); !bridge)
            return bridge;
        if (auto local = install_local_content(app); !local)
            return local;
        if (auto downloads = attach_downloads(app); !downloads)
            return downloads;
        return install_offline_page(app);
    };
    auto app = builder.build(std::move(config), make_desktop_platform(std::string(build::identifier)), attach);
    if (!app)
        report_fatal("Orvane n'a pas pu démarrer: " + app.error().message);

    int const code = (*app)->run(on_run_event);
    std::exit(code);
}

}
