#include "window/setup.hpp"

#include "base/fatal.hpp"
#include "framework/application.hpp"
#include "framework/ui_thread.hpp"
#include "orvane/build_config.hpp"

#include <system_error>

namespace orvane {

namespace {

// The navigation guard extension sits next to the program in a build tree,
// and under lib/orvane beside bin/ once installed (on a desktop whose build
// has one).
std::optional<std::filesystem::path> navigation_guard_folder()
{
    std::error_code error;
    auto const program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    auto const folder = program.parent_path();
    for (auto const& candidate : { folder / "web-process-extensions", folder / ".." / "lib" / "orvane" / "web-process-extensions" }) {
        if (std::filesystem::exists(candidate / "liborvane-navigation-guard.so", error))
            return candidate;
    }
    return std::nullopt;
}

// An engine event handler returns at once: the navigation road runs inside
// the engine's navigation event (WebView2 waits for its NavigationStarting
// handler before it takes the cancel), and the desktop's launch of a handler
// may take long or show a window. The address is handed on from the window's
// queue once the handler has returned.
class QueuedOpener final : public Opener {
public:
    explicit QueuedOpener(Opener& opener)
        : m_opener(opener)
    {
    }

    Result<> open_address(std::string_view target, std::optional<std::string_view> program) override
    {
        post_to_ui([opener = &m_opener, target = std::string(target),
                       program = program ? std::optional<std::string>(*program) : std::nullopt] {
            [[maybe_unused]] auto const ignored = opener->open_address(target, program);
        });
        return {};
    }

private:
    Opener& m_opener;
};

struct QueuedPolicy {
    QueuedOpener opener;
    NavigationPolicy policy;

    QueuedPolicy(std::string home_host, Opener& desktop)
        : opener(desktop)
        , policy(std::move(home_host), opener)
    {
    }
};

}

Result<> run_setup(Application& app)
{
    // 1. The home address is a constant; failing to parse it is a
    // programming error and ends the program.
    auto home = Url::parse(app.config().home_address());
    if (!home)
        report_fatal("adresse d'Orvane invalide: " + home.error().message);

    // 2. and 3. The navigation policy keeps its own copy of the home host.
    auto* opener = app.feature_as<Opener>("opener");
    if (!opener)
        return make_error("the opener feature is not registered");
    auto const home_host = home->host().value_or("");
    auto const queued = std::make_shared<QueuedPolicy>(home_host, *opener);
    std::shared_ptr<NavigationPolicy const> policy(queued, &queued->policy);
    // The same policy guards main-frame requests inside the web processes,
    // where the engine tells main frame from sub-frame before a request
    // leaves. Without it, navigations would leave before they are decided:
    // the shell does not start.
    // WebKitGTK tells main frame from sub-frame only inside its web
    // processes; WebView2 reports main-frame navigations itself.
    if (build::navigation_guard_in_web_process) {
        auto guard = navigation_guard_folder();
        if (!guard)
            return make_error("the navigation guard (liborvane-navigation-guard.so) is not installed beside the program");
        app.set_web_process_extensions(*guard, home_host);
    }

    // 4. and 5.
    MainWindowSpec settings;
    settings.content = *home;
    settings.navigation = std::move(policy);
    return build_main_window(app, settings);
}

Result<> build_main_window(Application& app, MainWindowSpec const& settings)
{
    auto folder = app.platform().user_data_folder();
    if (!folder)
        return make_error("runtime error: " + folder.error().message);
    auto const profile = *folder / app.config().config().identifier;

    WindowSpec window;
    window.label = settings.label;
    window.title = settings.title;
    window.inner_size = settings.inner_size;
    window.min_inner_size = settings.min_inner_size;

    auto const policy = settings.navigation;
    auto created = app.create_window(window, settings.content.href(), profile, profile / "cache",
        [policy](Url const& address, NavigationInitiator initiator) { return policy->decide(address, initiator); });
    if (!created)
        return make_error("runtime error: " + created.error().message);
    return {};
}

}
