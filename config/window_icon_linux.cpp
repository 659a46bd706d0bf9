#include "config/window_icon.hpp"

namespace orvane {

// On the Linux desktop the window icon is the icon-theme name equal to the
// identifier, installed with the program, so no pixels are carried here.
std::optional<WindowIcon> load_default_window_icon()
{
    return std::nullopt;
}

}
