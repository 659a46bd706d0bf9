#pragma once

#include "window/opener.hpp"

#include <memory>

namespace orvane {

// The desktop opener through GIO: the default handler for an address, the
// file manager's ShowItems for folders and reveals, a named program started
// directly (never through a shell) with the target as its one argument.
std::unique_ptr<DesktopLauncher> make_gio_launcher();

}
