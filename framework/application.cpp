/*
 * Builds the application, runs its event loop and links features, windows and the platform layer.
 * The builder starts the platform, then initialises the built-in features, the caller's extension
 * step and the added features, in that order. While the loop runs, the platform layer reports
 * start, window events and the last close, and each becomes a run event that goes to the features
 * and then to the callback. Scripts, schemes and handlers gathered on the application are copied
 * into each window as it is created, so they must be registered before that.
 */
#include "framework/application.hpp"

#include "base/fatal.hpp"
#include "base/random.hpp"
#include "framework/ui_thread.hpp"
#include "url/url.hpp"

#include <algorithm>
#include <array>

namespace orvane {

// A feature with the same name is destroyed and the new one goes to the end, so replacing also
// changes the order. That order decides who is initialised, asked for scripts and told of events
// first. Pointers to the replaced feature dangle.
void FeatureStore::add(std::unique_ptr<Feature> feature)
{
    auto const same_name = [&](auto const& existing) { return existing->name() == feature->name(); };
    std::erase_if(m_features, same_name);
    m_features.push_back(std::move(feature));
}

// The store keeps ownership; the pointer is good until the feature is replaced or taken out. Null
// means no such name.
Feature* FeatureStore::find(std::string_view name) const
{
    for (auto const& feature : m_features) {
        if (feature->name() == name)
            return feature.get();
    }
    return nullptr;
}

std::vector<std::string> const& builtin_feature_names()
{
    static std::vector<std::string> const names = { "path", "event", "window", "webview", "app", "resources", "image",
        "menu", "__CORVID_CHANNEL__" };
    return names;
}

Application::Application(std::string invoke_key, EmbeddedConfiguration config, std::unique_ptr<Platform> platform,
    SetupStep setup)
    : m_invoke_key(std::move(invoke_key))
    , m_config(std::move(config))
    , m_platform(std::move(platform))
    , m_setup(std::move(setup))
{
}

Application::~Application() = default;

// Repeated calls append and keep duplicates, since the order of scripts is their injection order.
void Application::add_webview_scripts(std::vector<std::string> scripts)
{
    for (auto& script : scripts)
        m_webview_scripts.push_back(std::move(script));
}

void Application::add_script_pages(std::vector<std::string> patterns)
{
    for (auto& pattern : patterns) {
        // A pattern already present is skipped and keeps its first position.
        if (std::find(m_script_pages.begin(), m_script_pages.end(), pattern) == m_script_pages.end())
            m_script_pages.push_back(std::move(pattern));
    }
}

void Application::add_uri_scheme(std::string scheme, SchemeHandler handler)
{
    // Registering a scheme again replaces its earlier handler.
    m_schemes[std::move(scheme)] = std::move(handler);
}

void Application::add_message_handler(std::string name, MessageHandler handler)
{
    m_message_handlers[std::move(name)] = std::move(handler);
}

void Application::set_load_failed_handler(std::function<bool(WebView&, LoadFailure const&)> handler)
{
    m_load_failed = std::move(handler);
}

void Application::set_reload_key_handler(std::function<bool(WebView&)> handler)
{
    m_reload_key = std::move(handler);
}

void Application::set_download_handlers(std::function<bool(DownloadRequest const&)> decide,
    std::filesystem::path folder, std::function<void(DownloadOutcome const&)> done)
{
    m_decide_download = std::move(decide);
    m_download_folder = std::move(folder);
    m_download_done = std::move(done);
}

void Application::set_web_process_extensions(std::filesystem::path directory, std::string data)
{
    m_web_process_extensions = std::move(directory);
    m_web_process_extension_data = std::move(data);
}

// Copies the shared registrations into a fresh webview specification, so handlers set later do not
// reach windows that already exist. The webview takes the window's label, which is also how
// features are told which page was replaced.
Result<Window*> Application::create_window(WindowSpec const& window, std::string uri,
    std::filesystem::path data_directory, std::filesystem::path cache_directory, NavigationDecider decide)
{
    assert_ui_thread();
    WebViewSpec webview;
    webview.label = window.label;
    webview.uri = std::move(uri);
    webview.data_directory = std::move(data_directory);
    webview.cache_directory = std::move(cache_directory);
    // Bridge scripts first, then the page API scripts, then each feature's.
    webview.scripts = m_webview_scripts;
    for (auto script : m_config.page_api_scripts())
        webview.scripts.emplace_back(script);
    // Features are asked again for every window, so a feature may return different scripts each
    // time.
    for (auto const& feature : m_features.list()) {
        for (auto& script : feature->page_scripts(*this))
            webview.scripts.push_back(std::move(script));
    }
    webview.script_pages = m_script_pages;
    webview.schemes = m_schemes;
    webview.message_handlers = m_message_handlers;
    // The closure owns the window's decider but only points at the application, which must
    // therefore outlive the webview. The same holds for the document callback below.
    webview.decide_navigation = [this, decide = std::move(decide)](std::string_view address, NavigationInitiator initiator) {
        return decide_navigation(decide, address, initiator);
    };
    webview.on_load_failed = m_load_failed;
    webview.web_process_extensions = m_web_process_extensions;
    webview.web_process_extension_data = m_web_process_extension_data;
    webview.on_reload_key = m_reload_key;
    // The catch sits inside the loop, so a feature that throws does not keep the later ones from
    // being told. An exception leaving a noexcept function would end the program.
    webview.on_document_replaced = [this](WebView& view) noexcept {
        for (auto const& feature : m_features.list()) {
            try {
                feature->on_document_replaced(*this, view.label());
            } catch (...) {
                // Reported from an engine signal: nothing may escape it.
            }
        }
    };
    webview.decide_download = m_decide_download;
    webview.download_folder = m_download_folder;
    webview.on_download_done = m_download_done;
    return m_platform->create_window(window, std::move(webview));
}

// Navigation needs the consent of all parties. An address that does not parse is refused, then the
// window's decider is asked, if there is one, and then the features in store order. The first
// refusal ends the search, so later features may never see the address and should not count on
// being asked.
bool Application::decide_navigation(NavigationDecider const& decide, std::string_view address,
    NavigationInitiator initiator) const
{
    auto const url = Url::parse(address);
    if (!url)
        return false;
    if (decide && !decide(*url, initiator))
        return false;
    return std::all_of(m_features.list().begin(), m_features.list().end(),
        [&](auto const& feature) { return feature->on_navigation(*url); });
}

// One event object passes through all features and then the callback, so a change made by an
// earlier receiver is visible to later ones.
void Application::deliver(RunEvent& event)
{
    for (auto const& feature : m_features.list())
        feature->on_run_event(*this, event);
    if (m_callback)
        m_callback(*this, event);
}

void Application::on_loop_started()
{
    assert_ui_thread();
    // The configuration marks no window for creation at start, so the setup
    // step comes first, exactly once.
    if (!m_setup_done) {
        // Set before the step runs, so that a second start report, even one arriving during setup,
        // cannot run it again.
        m_setup_done = true;
        if (m_setup) {
            if (auto result = m_setup(*this); !result)
                report_fatal("Failed to setup app: error encountered during setup hook: " + result.error().message);
        }
    }
    // Sent after setup, so receivers find whatever the setup step has created.
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    deliver(ready);
}

void Application::on_window_event(std::string const& label, WindowEventKind kind)
{
    RunEvent event;
    event.kind = RunEvent::Kind::Window;
    event.window_label = label;
    event.window_event = kind;
    deliver(event);
}

// The event is read back after delivery: a receiver can prevent the exit, or set an exit code,
// which is 0 otherwise. If the exit is prevented, the loop simply goes on without a window.
void Application::on_last_window_closed()
{
    RunEvent event;
    event.kind = RunEvent::Kind::ExitRequested;
    deliver(event);
    if (!event.exit_prevented())
        m_platform->quit(event.exit_code.value_or(0));
}

// The callback is stored before the loop starts because events are delivered from within it. The
// exit event follows once the loop has returned, and before the platform's cleanup, so receivers
// can still use the platform. The returned code is the loop's own.
int Application::run(RunEventCallback callback)
{
    assert_ui_thread();
    m_callback = std::move(callback);
    int const code = m_platform->run(*this);
    RunEvent exit;
    exit.kind = RunEvent::Kind::Exit;
    deliver(exit);
    m_platform->exit_cleanup();
    return code;
}

// Z85 writes each 4 bytes as 5 printable characters, so the 16 random bytes give a key of 20.
// Without random bytes there is no usable key, and the failure is reported as fatal.
Builder::Builder()
{
    std::array<std::uint8_t, 16> bytes {};
    if (auto result = fill_random(bytes); !result)
        report_fatal("failed to make the invoke key: " + result.error().message);
    m_invoke_key = z85_encode(bytes);
}

Builder& Builder::add_feature(std::unique_ptr<Feature> feature)
{
    m_features.add(std::move(feature));
    return *this;
}

Builder& Builder::set_setup(SetupStep setup)
{
    m_setup = std::move(setup);
    return *this;
}

// Hands the setup step and the added features over to the new application, so a builder serves for
// one build only. On any error the partly built application is destroyed and just the error is
// returned.
Result<std::unique_ptr<Application>> Builder::build(EmbeddedConfiguration config, std::unique_ptr<Platform> platform,
    std::function<Result<>(Application&)> extend)
{
    assert_ui_thread();
    std::unique_ptr<Application> app(
        new Application(m_invoke_key, std::move(config), std::move(platform), std::move(m_setup)));

    // Comes before any feature is initialised, because features receive the application and may
    // need a working platform.
    if (auto result = app->m_platform->init(); !result)
        return make_error("runtime error: " + result.error().message);

    // Built-in features first, in their fixed order, then ours in store order.
    for (auto const& name : builtin_feature_names())
        app->m_features.add(std::make_unique<NamedFeature>(name));
    // All built-in features are in the store before the first is initialised, so they can find
    // each other by name. The added features below are stored and initialised one at a time, and
    // each sees only those before it.
    for (auto const& feature : app->m_features.list()) {
        if (auto result = feature->initialize(*app, nullptr); !result)
            return make_error("failed to initialize plugin `" + std::string(feature->name()) + "`: " + result.error().message);
    }
    // Runs between the two groups: the built-in features are ready, and whatever is registered
    // here is in place when the added features initialise.
    if (extend) {
        if (auto result = extend(*app); !result)
            return tl::unexpected(result.error());
    }
    for (auto& feature : m_features.take()) {
        // Taken before the move, which leaves the pointer null; the object itself stays where it
        // is. An added feature that shares a built-in name replaces that built-in.
        Feature& added = *feature;
        app->m_features.add(std::move(feature));
        // The configuration carries no feature settings: each gets null.
        if (auto result = added.initialize(*app, nullptr); !result)
            return make_error("failed to initialize plugin `" + std::string(added.name()) + "`: " + result.error().message);
    }
    return app;
}

}
