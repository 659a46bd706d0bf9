#pragma once

#include "framework/platform.hpp"

#include <memory>
#include <string>

namespace orvane::gtk {

// The GTK 4 + WebKitGTK 6.0 desktop: one GLib main loop on the main thread,
// GtkWindows each holding one WebKitWebView.
std::unique_ptr<Platform> make_platform(std::string identifier);

}
