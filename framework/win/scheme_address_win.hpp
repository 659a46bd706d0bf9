#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::win {

// WebView2 reaches the shell's custom schemes over http: scheme S answers at
// "http://S.localhost/" only (an https address of that host is not
// intercepted and would reach the network). The filter that routes those
// requests to the shell:
std::string scheme_request_filter(std::string_view scheme);

// The internal form of such an address: "http://corvid.localhost/a?b" becomes
// "corvid://localhost/a?b". Empty when the address is not one of `schemes`.
std::optional<std::string> internal_scheme_address(std::string_view address, std::vector<std::string> const& schemes);

}
