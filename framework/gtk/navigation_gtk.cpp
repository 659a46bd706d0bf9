#include "framework/gtk/navigation_gtk.hpp"

namespace orvane::gtk {

bool is_main_frame_navigation(WebKitWebView*, WebKitNavigationAction*)
{
    // Every navigation the engine reports is treated as a main-frame one
    // until frames can be told apart.
    return true;
}

}
