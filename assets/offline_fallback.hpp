#pragma once

#include "base/result.hpp"
#include "config/asset_table.hpp"
#include "framework/platform.hpp"

#include <string>
#include <string_view>

namespace orvane {

// Whether a failed main-frame load should show the offline page instead of
// the engine's error page: only a load of the home host that failed for lack
// of network (resolution, connection, TLS handshake, time-out), never an
// HTTP error status, which the engine reports as a page and not a failure.
bool is_offline_failure(LoadFailure const& failure, std::string_view home_host);

// The offline page in place of failed loads of the home host, and the way
// back to the home address. UI thread only; it keeps no state of its own:
// whether the page is up is the web view's to say.
class OfflineFallback {
public:
    OfflineFallback(std::string page, std::string home_address);

    // The fallback for `home_address` with the root page of `table`.
    static Result<OfflineFallback> from_table(AssetTable const& table, std::string_view home_address);

    // Shows the offline page as substitute content for the failed address
    // (no navigation, the address stays) when the failure is a network
    // failure of the home host; reports whether it did.
    bool on_load_failed(WebView& webview, LoadFailure const& failure) const;

    // Loads the home address again when `webview` shows the offline page and
    // nothing else is loading; reports whether it did.
    bool retry(WebView& webview) const;

    std::string const& home_address() const { return m_home_address; }

private:
    std::string m_page;
    std::string m_home_address;
    std::string m_home_host;
};

}
