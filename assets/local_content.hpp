#pragma once

#include "base/result.hpp"
#include "config/asset_table.hpp"
#include "framework/platform.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace orvane {

class Application;

// The private scheme the shell serves its embedded files on. WebKitGTK
// reaches it as "corvid://localhost/<path>"; a WebView2 engine as
// "http://corvid.localhost/<path>" (or https with the https option).
inline constexpr std::string_view local_content_scheme = "corvid";
inline constexpr std::string_view local_content_root = "corvid://localhost";

// Whether web views reach custom schemes through http or https addresses.
enum class SchemeForm { Http, Https };

// The origin a window's local content answers allow, from its page address:
// "null" for data: pages and for text that is not an address; for any scheme
// other than http and https, "http://" (or "https://") + scheme +
// ".localhost"; otherwise scheme "://" host, and ":" port when the address
// names a port.
std::string requesting_window_origin(std::string_view page_uri, SchemeForm form = SchemeForm::Http);

// Rewrites "http(s)://corvid.<rest>" to "corvid://<rest>", the internal
// form the handler understands; any other address is returned unchanged.
std::string local_content_internal_address(std::string_view address);

// Answers one request on the local content scheme from the table: 200 with
// the asset, or 500 with the error text. Both carry Content-Type and
// Access-Control-Allow-Origin and nothing else.
SchemeResponse handle_local_content_request(AssetTable const& table, std::string_view address,
    std::string_view window_origin);

// The scheme handler: each request is answered once, from a task on the
// shared pool, with handle_local_content_request and the origin computed
// from the requesting web view's page address.
SchemeHandler make_local_content_handler(std::shared_ptr<AssetTable const> table, SchemeForm form);

// Registers the "corvid" scheme for every web view of `app`, served from
// the application's asset table on the shared task pool. Fails when the
// table cannot serve its root page.
Result<> install_local_content(Application& app, SchemeForm form = SchemeForm::Http);

}
