#pragma once

#include <webkit/webkit.h>

namespace orvane::gtk {

// Every download the session starts goes to the web view that started it
// (GtkWebViewImpl::on_download_started), which refuses it or gives it a fresh
// file and reports how it ended. A download nobody can account for (no web
// view, or one the shell does not know) is cancelled before it writes
// anything.
void watch_downloads(WebKitNetworkSession* session);

}
