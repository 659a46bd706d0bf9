#pragma once

#include "orvane/build_config.hpp"

#include <string>
#include <string_view>

namespace orvane {

// How the web view reaches the local content scheme: WebKitGTK loads
// "corvid://localhost/..." itself; WebView2 maps it onto the host
// "corvid.localhost" over http (or https).
enum class LocalForm { CustomScheme, HttpHost };

// The form of the web view the build targets.
inline constexpr LocalForm platform_local_form = build::local_content_over_http ? LocalForm::HttpHost : LocalForm::CustomScheme;

// The origin a page call is judged by: local pages are the shell's own
// content; everything else is remote and must match a pattern.
struct PageOrigin {
    bool local = false;
    std::string address;
};

// True when the address is the local content root in the web view's form.
// Only the form the web view really uses counts: on Linux an
// http://corvid.localhost address would be served by whatever listens on
// loopback, not by the shell. An explicit port never names the root.
bool is_local_address(std::string_view address, LocalForm form);

PageOrigin classify_origin(std::string_view address, LocalForm form);

}
