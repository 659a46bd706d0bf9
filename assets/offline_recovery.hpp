#pragma once

#include "assets/offline_fallback.hpp"
#include "base/result.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace orvane {

class Application;

// While the offline page is up the home address is tried again this often,
// so a server that comes back is found without the user doing anything.
inline constexpr std::chrono::seconds offline_retry_interval { 30 };

// A network that has just come up often lacks its name servers for a moment:
// a network change is acted on this long after the last one of a burst.
inline constexpr std::chrono::milliseconds network_settle_delay { 1000 };

// The ways back from the offline page, apart from the desktop's own timers
// and network monitor, which a platform adds. UI thread only.
class OfflineRecovery {
public:
    OfflineRecovery(Application& app, OfflineFallback fallback);
    virtual ~OfflineRecovery() = default;

    OfflineRecovery(OfflineRecovery const&) = delete;
    OfflineRecovery& operator=(OfflineRecovery const&) = delete;

    // Shows the offline page for a network failure of the home host, and
    // then has the periodic retry run; reports whether it showed the page.
    bool on_load_failed(WebView& webview, LoadFailure const& failure);

    // A reload key: loads the home address again when the offline page is
    // up in `webview`; otherwise the key is left to the page.
    bool on_reload_key(WebView& webview);

    // Tries the home address again in every web view that shows the offline
    // page; reports whether any did. Web views that are gone are forgotten.
    bool retry_all();

    // Whether the offline page went up in a web view that still exists.
    bool has_pages() const { return !m_labels.empty(); }

protected:
    // The offline page went up: the periodic retry must run, if it does not
    // already.
    virtual void start_retry_timer() = 0;

private:
    Application& m_app;
    OfflineFallback m_fallback;
    std::set<std::string> m_labels;
};

// Gives `app` the offline page: builds the fallback from its asset table,
// makes the platform's recovery with `make` and hands its load-failure and
// reload-key handlers to the application. Fails when the asset table cannot
// serve the page.
Result<> install_offline_recovery(Application& app,
    std::function<std::shared_ptr<OfflineRecovery>(Application&, OfflineFallback)> const& make);

}
