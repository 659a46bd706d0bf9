#pragma once

#include <webkit/webkit.h>

namespace orvane::gtk {

// Whether a navigation action the engine asks about is a main-frame one.
// WebKitGTK's navigation decision carries no frame flag of its own.
bool is_main_frame_navigation(WebKitWebView* view, WebKitNavigationAction* action);

}
