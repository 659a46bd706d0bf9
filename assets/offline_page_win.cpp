#include "assets/offline_page.hpp"

#include "assets/offline_recovery.hpp"
#include "framework/ui_thread.hpp"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <utility>

namespace orvane {

namespace {

class Win32OfflineRecovery;

// Thread timers name no object, so their procedures find the one recovery
// of the process here. UI thread only.
Win32OfflineRecovery* g_recovery = nullptr;

UINT milliseconds(std::chrono::milliseconds duration)
{
    return static_cast<UINT>(duration.count());
}

// The Win32 side of the ways back: the half-minute retry and the system's
// interface notifications. Its timers and the notification end with it.
class Win32OfflineRecovery final : public OfflineRecovery {
public:
    Win32OfflineRecovery(Application& app, OfflineFallback fallback)
        : OfflineRecovery(app, std::move(fallback))
    {
        assert_ui_thread();
        g_recovery = this;
        // Windows reports interface and address changes on a thread of its
        // own; the work is posted to the UI thread. Where the system does not
        // report them, the timer still brings the page back.
        if (NotifyIpInterfaceChange(AF_UNSPEC, on_interface_change, nullptr, FALSE, &m_notification) != NO_ERROR)
            m_notification = nullptr;
    }

    ~Win32OfflineRecovery() override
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

private:
    void start_retry_timer() override
    {
        if (!m_retry_timer)
            m_retry_timer = SetTimer(nullptr, 0, milliseconds(offline_retry_interval), on_retry_tick);
    }

    static void CALLBACK on_retry_tick(HWND, UINT, UINT_PTR, DWORD) noexcept
    {
        Win32OfflineRecovery* self = g_recovery;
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
                Win32OfflineRecovery* self = g_recovery;
                if (!self || !self->has_pages())
                    return;
                // One change comes as a burst of notifications: retry once,
                // a moment after the last one.
                if (self->m_settle_timer)
                    KillTimer(nullptr, self->m_settle_timer);
                self->m_settle_timer = SetTimer(nullptr, 0, milliseconds(network_settle_delay), on_network_settled);
            });
        } catch (...) {
        }
    }

    static void CALLBACK on_network_settled(HWND, UINT, UINT_PTR, DWORD) noexcept
    {
        Win32OfflineRecovery* self = g_recovery;
        if (!self)
            return;
        KillTimer(nullptr, self->m_settle_timer);
        self->m_settle_timer = 0;
        try {
            self->retry_all();
        } catch (...) {
        }
    }

    HANDLE m_notification = nullptr;
    UINT_PTR m_retry_timer = 0;
    UINT_PTR m_settle_timer = 0;
};

}

Result<> install_offline_page(Application& app)
{
    return install_offline_recovery(app, [](Application& owner, OfflineFallback fallback) {
        return std::make_shared<Win32OfflineRecovery>(owner, std::move(fallback));
    });
}

}
