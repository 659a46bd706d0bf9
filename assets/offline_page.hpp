#pragma once

#include "base/result.hpp"

namespace orvane {

class Application;

// Shows the offline page in every web view of `app` when a load of the home
// host fails for lack of network, and loads the home address again when the
// desktop reports the network is back, when the user presses F5 or Ctrl+R,
// and quietly every half minute while the page is up. Fails when the asset
// table cannot serve the page.
Result<> install_offline_page(Application& app);

}
