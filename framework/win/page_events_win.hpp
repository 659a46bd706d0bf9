#pragma once

#include "base/result.hpp"

#include <WebView2.h>

namespace orvane::win {

// What the shell does when WebView2 reports that one of its processes ended
// or stopped answering.
enum class ProcessFailureAction {
    // The page's own process is gone or hung: load the page again (the
    // engine has already made a new process for it).
    ReloadPage,
    // The browser process is gone and the web view with it: make a new
    // environment and web view in the same window and load the home address.
    RecreateWebView,
    // A helper process (a frame of another site, the GPU, a utility): the
    // engine restarts it by itself and the page goes on.
    Nothing,
};
ProcessFailureAction process_failure_action(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// Whether a failed navigation failed for lack of network: the host could not
// be resolved or reached, the connection broke or timed out. Certificate
// problems and answers the server gave are not.
bool is_network_error(COREWEBVIEW2_WEB_ERROR_STATUS status);

// Whether a key press is one of the reload keys: F5 alone, or Ctrl+R.
bool is_reload_key(unsigned virtual_key, bool control, bool shift, bool alt);

struct WebViewState;

// The web view's engine events, each handed to `state` (held weakly) as a
// fact. Every registration that fails is an error naming its call.
//
// Main-frame navigations (redirects included) go through the navigation road
// before they are followed; nothing ever opens a second window.
Result<> install_navigation_events(WebViewState& state);
// The documents the web view shows: each new one ends what the shell kept
// for the one before; downloads go to the gate; messages are taken from the
// script pages only.
Result<> install_document_events(WebViewState& state);
// What keeps the page alive: failed loads (the offline page), the reload
// keys, and engine processes that end.
Result<> install_page_events(WebViewState& state);
// The engine reports when a browser process that ended has let go of the
// profile folder: only then is a new web view made on it. A runtime
// without the event gets the time limit alone.
Result<> watch_browser_process(WebViewState& state);

}
