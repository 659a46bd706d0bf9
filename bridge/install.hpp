#pragma once

#include "base/result.hpp"

#include <string>

namespace orvane {

class Application;

// The custom scheme and the message handler the page bridge listens on.
inline constexpr char const* ipc_scheme = "ipc";
inline constexpr char const* ipc_message_handler = "ipc";

// Attaches the page bridge to the application: the "ipc" custom scheme, the
// "ipc" script message handler and the bridge scripts, injected before the
// page API and feature scripts. Call while the application is being built.
// The label names the window and web view the scripts are prepared for.
// The bridge lives as long as the handlers the application keeps.
Result<> install_bridge(Application& app, std::string const& label = "main");

}
