#pragma once

#include <webkit/webkit.h>

namespace orvane::gtk {

// Which frame a navigation the engine asks about belongs to, as far as the
// UI process can tell at that moment. WebKitGTK's navigation decision
// carries no frame flag of its own, so:
//  - a server redirect carries the engine's own Sec-Fetch-Dest header:
//    "document" for the main frame, anything else for a sub-frame;
//  - a first (non-redirect) http(s) request is told apart in the web process,
//    where the same header is set before the request leaves: the guard
//    extension refuses main-frame requests there, and the UI lets it go on;
//  - an e-mail or telephone address counts as a main-frame one only when the
//    user asked for it (a click or key press): an address of that kind
//    cannot be shown in any frame, so the only difference is the hand-off,
//    which the desktop never gets without a user gesture;
//  - any other address is left to the engine; a main-frame response of a
//    refused address is still cancelled when it arrives.
enum class NavigationFrame { Main, Sub, Undecided };

NavigationFrame navigation_frame(WebKitNavigationAction* action);

// The web view adapter's road: only main-frame navigations are decided now.
bool is_main_frame_navigation(WebKitWebView* view, WebKitNavigationAction* action);

}
