#pragma once

#include "framework/platform.hpp"

#include <set>
#include <string>
#include <webkit/webkit.h>

namespace orvane::gtk {

// Registers with `context` each custom scheme of `settings` not yet in
// `registered` (a context knows a scheme once, for all its web views). Each
// request goes to the web view that made it (GtkWebViewImpl::
// handle_scheme_request), which hands it to the scheme's handler and answers
// the engine on the UI thread, exactly once.
void register_schemes(WebKitWebContext* context, std::set<std::string>& registered, WebViewSpec const& settings);

}
