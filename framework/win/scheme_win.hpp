#pragma once

#include "base/result.hpp"

namespace orvane::win {

struct WebViewState;

// The shell's custom schemes in one web view: WebView2 routes the requests
// of their http addresses (see scheme_address_win.hpp) to the shell, each
// becomes a SchemeRequest for its scheme's handler, and every one is
// answered, by the handler or with an empty 500, so none goes on to
// whatever listens on the loopback address. Nothing is installed for a web
// view without schemes.
Result<> install_scheme_handler(WebViewState& state);

}
