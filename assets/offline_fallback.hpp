#pragma once

#include "config/asset_table.hpp"
#include "framework/platform.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace orvane {

// Whether a failed main-frame load should show the offline page instead of
// the engine's error page: only a load of the home host that failed for lack
// of network (resolution, connection, TLS handshake, time-out), never an
// HTTP error status, which the engine reports as a page and not a failure.
bool is_offline_failure(LoadFailure const& failure, std::string_view home_host);

// A load-failure handler for the window: shows the offline page from `table`
// as substitute content for the failed address (no navigation, the address
// stays) and reports whether it did. The window still has to load the home
// address again when the network comes back or the user reloads.
std::function<bool(WebView&, LoadFailure const&)> make_offline_fallback(AssetTable table, std::string home_host);

}
