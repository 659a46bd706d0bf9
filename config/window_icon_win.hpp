#pragma once

#include "config/embedded.hpp"

#include <optional>
#include <windows.h>

namespace orvane {

// The program's icon group.
inline constexpr int default_icon_resource = 32512;

// Icon group `resource` of `module` at the system's large-icon size, as RGBA.
std::optional<WindowIcon> load_window_icon(HMODULE module, int resource);

// The pixels of `icon` at width × height, rows top to bottom, in RGBA. An
// icon whose colour pixels carry no alpha takes its transparency from the
// mask; a monochrome icon (no colour bitmap) gives nothing.
std::optional<WindowIcon> icon_pixels(HICON icon, int width, int height);

}
