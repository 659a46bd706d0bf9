#pragma once

#include "base/result.hpp"
#include "config/embedded.hpp"
#include "framework/feature.hpp"
#include "framework/platform.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class Url;

// Ordered and unique by name: registering a name again removes the earlier
// entry and appends the new one at the end.
class FeatureStore {
public:
    void add(std::unique_ptr<Feature> feature);
    Feature* find(std::string_view name) const;
    std::vector<std::unique_ptr<Feature>> const& list() const { return m_features; }
    std::vector<std::unique_ptr<Feature>> take() { return std::move(m_features); }

private:
    std::vector<std::unique_ptr<Feature>> m_features;
};

using SetupStep = std::function<Result<>(class Application&)>;
using RunEventCallback = std::function<void(class Application&, RunEvent&)>;
using NavigationDecider = std::function<bool(Url const&, NavigationInitiator)>;

// The built-in features the framework registers while building, in order.
std::vector<std::string> const& builtin_feature_names();

class Application final : private PlatformClient {
public:
    ~Application() override;

    std::string const& invoke_key() const { return m_invoke_key; }
    EmbeddedConfiguration const& config() const { return m_config; }
    Feature* feature(std::string_view name) const { return m_features.find(name); }
    template<typename T>
    T* feature_as(std::string_view name) const { return dynamic_cast<T*>(feature(name)); }
    FeatureStore const& features() const { return m_features; }
    Platform& platform() { return *m_platform; }
    Window* find_window(std::string_view label) { return m_platform->find_window(label); }

    // What every web view the shell creates gets: scripts (injected before
    // the page API and feature scripts), custom schemes, message handlers,
    // the load-failure handler and the reload-key handler. Set during the
    // build, before the loop runs.
    void add_webview_scripts(std::vector<std::string> scripts);
    // The pages that get those scripts and reach the message handlers (see
    // WebViewSpec::script_pages).
    void add_script_pages(std::vector<std::string> patterns);
    void add_uri_scheme(std::string scheme, SchemeHandler handler);
    void add_message_handler(std::string name, MessageHandler handler);
    void set_load_failed_handler(std::function<bool(WebView&, LoadFailure const&)> handler);
    // Engine extensions loaded into the web processes of every web view, with
    // the text handed to them at start (see WebViewSpec).
    void set_web_process_extensions(std::filesystem::path directory, std::string data);
    void set_reload_key_handler(std::function<bool(WebView&)> handler);
    // Downloads of every web view (see WebViewSpec).
    void set_download_handlers(std::function<bool(DownloadRequest const&)> decide, std::filesystem::path folder,
        std::function<void(DownloadOutcome const&)> done);

    // Creates a window with one web view labelled like the window, on `uri`.
    // Every main-frame navigation goes through `decide` (see decide_navigation).
    Result<Window*> create_window(WindowSpec const& window, std::string uri,
        std::filesystem::path data_directory, std::filesystem::path cache_directory, NavigationDecider decide);

    // The web view adapter's road for one main-frame navigation: an address
    // the URL parser rejects is refused (the engine's own parser took it, so
    // it is not what the policy would see); otherwise the decider, then
    // every feature's navigation hook, may refuse.
    bool decide_navigation(NavigationDecider const& decide, std::string_view address,
        NavigationInitiator initiator = {}) const;

    // Runs the event loop; returns the loop's exit code after the exit event
    // and the exit clean-up.
    int run(RunEventCallback callback);
    void exit(int code) { m_platform->quit(code); }

private:
    friend class Builder;
    Application(std::string invoke_key, EmbeddedConfiguration config, std::unique_ptr<Platform> platform,
        SetupStep setup);

    void on_loop_started() override;
    void on_window_event(std::string const& label, WindowEventKind kind) override;
    void on_last_window_closed() override;
    void deliver(RunEvent& event);

    std::string m_invoke_key;
    EmbeddedConfiguration m_config;
    std::unique_ptr<Platform> m_platform;
    FeatureStore m_features;
    SetupStep m_setup;
    bool m_setup_done = false;
    RunEventCallback m_callback;

    std::vector<std::string> m_webview_scripts;
    std::vector<std::string> m_script_pages;
    std::map<std::string, SchemeHandler> m_schemes;
    std::map<std::string, MessageHandler> m_message_handlers;
    std::function<bool(WebView&, LoadFailure const&)> m_load_failed;
    std::filesystem::path m_web_process_extensions;
    std::string m_web_process_extension_data;
    std::function<bool(WebView&)> m_reload_key;
    std::function<bool(DownloadRequest const&)> m_decide_download;
    std::filesystem::path m_download_folder;
    std::function<void(DownloadOutcome const&)> m_download_done;
};

class Builder {
public:
    // Makes the invoke key: 16 bytes of the system's random source in Z85.
    Builder();

    std::string const& invoke_key() const { return m_invoke_key; }
    Builder& add_feature(std::unique_ptr<Feature> feature);
    Builder& set_setup(SetupStep setup);
    FeatureStore const& features() const { return m_features; }

    // Creates the event loop, registers and initialises the built-in
    // features, then initialises the registered ones in store order.
    // `extend` runs between the two, so built-in machinery (the page bridge,
    // local content) can attach to the application.
    Result<std::unique_ptr<Application>> build(EmbeddedConfiguration config, std::unique_ptr<Platform> platform,
        std::function<Result<>(Application&)> extend = nullptr);

private:
    std::string m_invoke_key;
    FeatureStore m_features;
    SetupStep m_setup;
};

}
