#include "assets/offline_page.hpp"

#include "assets/offline_fallback.hpp"
#include "framework/application.hpp"
#include "framework/ui_thread.hpp"

#include <gio/gio.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

namespace orvane {

namespace {

// While the offline page is up the home address is tried again this often,
// so a server that comes back is found without the user doing anything.
constexpr guint retry_seconds = 30;

// A network that has just come up often lacks its name servers for a moment.
constexpr guint network_settle_ms = 1000;

// The ways back from the offline page. Lives as long as the handlers the
// application keeps; every GLib source and signal it set up ends with it.
class OfflineRecovery {
public:
    OfflineRecovery(Application& app, OfflineFallback fallback)
        : m_app(app)
        , m_fallback(std::move(fallback))
        , m_monitor(G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default())))
    {
        m_network_handler = g_signal_connect(m_monitor, "network-changed", G_CALLBACK(on_network_changed), this);
    }

    ~OfflineRecovery()
    {
        g_signal_handler_disconnect(m_monitor, m_network_handler);
        g_object_unref(m_monitor);
        if (m_retry_source)
            g_source_remove(m_retry_source);
        if (m_settle_source)
            g_source_remove(m_settle_source);
    }

    OfflineRecovery(OfflineRecovery const&) = delete;
    OfflineRecovery& operator=(OfflineRecovery const&) = delete;

    bool on_load_failed(WebView& webview, LoadFailure const& failure)
    {
        assert_ui_thread();
        if (!m_fallback.on_load_failed(webview, failure))
            return false;
        m_labels.insert(webview.label());
        if (!m_retry_source)
            m_retry_source = g_timeout_add_seconds(retry_seconds, on_retry_tick, this);
        return true;
    }

    bool on_reload_key(WebView& webview)
    {
        assert_ui_thread();
        return m_fallback.retry(webview);
    }

private:
    // Tries the home address again in every web view that shows the offline
    // page; reports whether any did.
    bool retry_all()
    {
        bool any = false;
        for (auto label = m_labels.begin(); label != m_labels.end();) {
            Window* window = m_app.find_window(*label);
            if (!window) {
                label = m_labels.erase(label);
                continue;
            }
            any = m_fallback.retry(window->webview()) || any;
            ++label;
        }
        return any;
    }

    static gboolean on_retry_tick(gpointer data) noexcept
    {
        auto* self = static_cast<OfflineRecovery*>(data);
        try {
            // Nothing to retry: the page is gone or a load is under way. A
            // load that fails again shows the page and starts the timer anew.
            if (self->retry_all())
                return G_SOURCE_CONTINUE;
        } catch (...) {
        }
        self->m_retry_source = 0;
        return G_SOURCE_REMOVE;
    }

    static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) noexcept
    {
        auto* self = static_cast<OfflineRecovery*>(data);
        // The monitor reports one change as a burst of signals: retry once,
        // a moment after the last one.
        if (!available || self->m_labels.empty())
            return;
        if (self->m_settle_source)
            g_source_remove(self->m_settle_source);
        self->m_settle_source = g_timeout_add(network_settle_ms, on_network_settled, self);
    }

    static gboolean on_network_settled(gpointer data) noexcept
    {
        auto* self = static_cast<OfflineRecovery*>(data);
        self->m_settle_source = 0;
        try {
            self->retry_all();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }

    Application& m_app;
    OfflineFallback m_fallback;
    std::set<std::string> m_labels;
    GNetworkMonitor* m_monitor;
    gulong m_network_handler = 0;
    guint m_retry_source = 0;
    guint m_settle_source = 0;
};

}

Result<> install_offline_page(Application& app)
{
    assert_ui_thread();
    auto fallback = OfflineFallback::from_table(app.config().assets(), app.config().home_address());
    if (!fallback)
        return make_error(fallback.error().message);
    auto const recovery = std::make_shared<OfflineRecovery>(app, std::move(*fallback));
    app.set_load_failed_handler([recovery](WebView& webview, LoadFailure const& failure) noexcept {
        try {
            return recovery->on_load_failed(webview, failure);
        } catch (...) {
            return false;
        }
    });
    app.set_reload_key_handler([recovery](WebView& webview) noexcept {
        try {
            return recovery->on_reload_key(webview);
        } catch (...) {
            return false;
        }
    });
    return {};
}

}
