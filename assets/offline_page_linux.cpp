#include "assets/offline_page.hpp"

#include "assets/offline_recovery.hpp"
#include "framework/ui_thread.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace orvane {

namespace {

// The GLib side of the ways back: the half-minute retry and the desktop's
// network monitor. Every source and signal it set up ends with it.
class GioOfflineRecovery final : public OfflineRecovery {
public:
    GioOfflineRecovery(Application& app, OfflineFallback fallback)
        : OfflineRecovery(app, std::move(fallback))
        , m_monitor(G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default())))
    {
        m_network_handler = g_signal_connect(m_monitor, "network-changed", G_CALLBACK(on_network_changed), this);
    }

    ~GioOfflineRecovery() override
    {
        g_signal_handler_disconnect(m_monitor, m_network_handler);
        g_object_unref(m_monitor);
        if (m_retry_source)
            g_source_remove(m_retry_source);
        if (m_settle_source)
            g_source_remove(m_settle_source);
    }

private:
    void start_retry_timer() override
    {
        if (!m_retry_source)
            m_retry_source = g_timeout_add_seconds(static_cast<guint>(offline_retry_interval.count()), on_retry_tick, this);
    }

    static gboolean on_retry_tick(gpointer data) noexcept
    {
        auto* self = static_cast<GioOfflineRecovery*>(data);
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
        auto* self = static_cast<GioOfflineRecovery*>(data);
        // The monitor reports one change as a burst of signals: retry once,
        // a moment after the last one.
        if (!available || !self->has_pages())
            return;
        if (self->m_settle_source)
            g_source_remove(self->m_settle_source);
        self->m_settle_source = g_timeout_add(static_cast<guint>(network_settle_delay.count()), on_network_settled, self);
    }

    static gboolean on_network_settled(gpointer data) noexcept
    {
        auto* self = static_cast<GioOfflineRecovery*>(data);
        self->m_settle_source = 0;
        try {
            self->retry_all();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }

    GNetworkMonitor* m_monitor;
    gulong m_network_handler = 0;
    guint m_retry_source = 0;
    guint m_settle_source = 0;
};

}

Result<> install_offline_page(Application& app)
{
    return install_offline_recovery(app, [](Application& owner, OfflineFallback fallback) {
        return std::make_shared<GioOfflineRecovery>(owner, std::move(fallback));
    });
}

}
