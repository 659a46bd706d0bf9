#pragma once

#include <functional>
#include <webkit/webkit.h>

namespace orvane::gtk {

class GtkWebViewImpl;

// Which frame a navigation the engine asks about belongs to, as far as the
// UI process can tell at that moment. WebKitGTK's navigation decision
// carries no frame flag of its own, so:
//  - a server redirect carries the engine's own Sec-Fetch-Dest header:
//    "document" for the main frame, anything else for a sub-frame;
//  - a first (non-redirect) http(s) request is told apart in the web process,
//    where the same header is set before the request leaves: the guard
//    extension refuses main-frame requests there, and the UI lets it go on;
//  - an e-mail or telephone address is left to the engine, which fails it as
//    an address it cannot show; only a main-frame failure reaches the view,
//    and that is where it is decided (and handed off);
//  - any other address is left to the engine; a main-frame response of a
//    refused address is still cancelled when it arrives, and a main-frame
//    document made without a response (about:blank) is undone when it
//    commits.
// The web view's own navigation decisions (GtkWebViewImpl's
// decide-policy, refused commits and failures) are in navigation_gtk.cpp too.
enum class NavigationFrame { Main, Sub, Undecided };

bool is_mail_or_telephone_address(char const* uri);

NavigationFrame navigation_frame(WebKitNavigationAction* action);

// The web view adapter's road: only main-frame navigations are decided now.
bool is_main_frame_navigation(WebKitWebView* view, WebKitNavigationAction* action);

// The navigation guard's messages from the web processes: each main-frame
// navigation it refused before its request left goes to the web view of its
// page, found by `web_view_of_page`, which runs the navigation road again
// for the hand-off.
void relay_refused_navigations(WebKitWebContext* context, std::function<GtkWebViewImpl*(guint64 page)> web_view_of_page);

}
