#pragma once

#include "config/embedded.hpp"

#include <optional>

namespace orvane {

// The default window icon of this desktop, as RGBA pixels; absent when the
// desktop names its icon some other way or the program carries none.
std::optional<WindowIcon> load_default_window_icon();

}
