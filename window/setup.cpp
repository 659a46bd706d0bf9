#include "window/setup.hpp"

#include "base/fatal.hpp"
#include "framework/application.hpp"

#include <system_error>

namespace orvane {

namespace {

#if !defined(_WIN32)
// The navigation guard extension sits next to the program in a build tree,
// and under lib/orvane beside bin/ once installed.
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
#endif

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
    auto policy = std::make_shared<NavigationPolicy const>(home_host, *opener);
    // The same policy guards main-frame requests inside the web processes,
    // where the engine tells main frame from sub-frame before a request
    // leaves. Without it, navigations would leave before they are decided:
    // the shell does not start.
#if !defined(_WIN32)
    // WebKitGTK tells main frame from sub-frame only inside its web
    // processes; WebView2 reports main-frame navigations itself.
    auto guard = navigation_guard_folder();
    if (!guard)
        return make_error("the navigation guard (liborvane-navigation-guard.so) is not installed beside the program");
    app.set_web_process_extensions(*guard, home_host);
#endif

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
