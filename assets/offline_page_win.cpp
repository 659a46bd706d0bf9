#include "assets/offline_page.hpp"

#include "assets/offline_fallback.hpp"
#include "framework/application.hpp"
#include "framework/ui_thread.hpp"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

namespace orvane {

namespace {

// While the offline page is up the home address is tried again this often,
// so a server that comes back is found without the user doing anything.
constexpr UINT retry_ms = 30'000;

// A network that has just come up often lacks its name servers for a moment.
constexpr UINT network_settle_ms = 1'000;

class OfflineRecovery;

// Thread timers name no object, so their procedures find the one recovery
// of the process here. UI thread only.
OfflineRecovery* g_recovery = nullptr;

// The ways back from the offline page. Lives as long as the handlers the
// application keeps; its timers and the interface notification end with it.
class OfflineRecovery {
public:
    OfflineRecovery(Application& app, OfflineFallback fallback)
        : m_app(app)
        , m_fallback(std::move(fallback))
    {
        assert_ui_thread();
        g_recovery = this;
        // Windows reports interface and address changes on a thread of its
        // own; the work is posted to the UI thread. Where the system does not
        // report them, the timer still brings the page back.
        if (NotifyIpInterfaceChange(AF_UNSPEC, on_interface_change, nullptr, FALSE, &m_notification) != NO_ERROR)
            m_notification = nullptr;
    }

    ~OfflineRecovery()
    {
        // Waits for a notification callback that is running to finish.
        if (m_notification)
            CancelMibChangeNotify2(m_notification);
        if (m_retry_timer)
            KillTimer(nullptr, m_retry_timer);
        if (m_settle_timer)
            KillTimer(nullptr, m_settle_timer);
        g_recovery = nullptr;
    }

    OfflineRecovery(OfflineRecovery const&) = delete;
    OfflineRecovery& operator=(OfflineRecovery const&) = delete;

    bool on_load_failed(WebView& webview, LoadFailure const& failure)
    {
        assert_ui_thread();
        if (!m_fallback.on_load_failed(webview, failure))
            return false;
        m_labels.insert(webview.label());
        if (!m_retry_timer)
            m_retry_timer = SetTimer(nullptr, 0, retry_ms, on_retry_tick);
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

    static void CALLBACK on_retry_tick(HWND, UINT, UINT_PTR, DWORD) noexcept
    {
        OfflineRecovery* self = g_recovery;
        if (!self)
            return;
        try {
            // Nothing to retry: the page is gone or a load is under way. A
            // load that fails again shows the page and starts the timer anew.
            if (self->retry_all())
                return;
        } catch (...) {
        }
        KillTimer(nullptr, self->m_retry_timer);
        self->m_retry_timer = 0;
    }

    static void WINAPI on_interface_change(void*, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE) noexcept
    {
        try {
            post_to_ui([] {
                OfflineRecovery* self = g_recovery;
                if (!self || self->m_labels.empty())
                    return;
                // One change comes as a burst of notifications: retry once,
                // a moment after the last one.
                if (self->m_settle_timer)
                    KillTimer(nullptr, self->m_settle_timer);
                self->m_settle_timer = SetTimer(nullptr, 0, network_settle_ms, on_network_settled);
            });
        } catch (...) {
        }
    }

    static void CALLBACK on_network_settled(HWND, UINT, UINT_PTR, DWORD) noexcept
    {
        OfflineRecovery* self = g_recovery;
        if (!self)
            return;
        KillTimer(nullptr, self->m_settle_timer);
        self->m_settle_timer = 0;
        try {
            self->retry_all();
        } catch (...) {
        }
    }

    Application& m_app;
    OfflineFallback m_fallback;
    std::set<std::string> m_labels;
    HANDLE m_notification = nullptr;
    UINT_PTR m_retry_timer = 0;
    UINT_PTR m_settle_timer = 0;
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
