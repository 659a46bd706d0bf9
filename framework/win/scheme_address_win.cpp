#include "framework/win/scheme_address_win.hpp"

#include <algorithm>
#include <cctype>

namespace orvane::win {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}

std::string scheme_request_filter(std::string_view scheme)
{
    return "http://" + std::string(scheme) + ".localhost/*";
}

std::optional<std::string> internal_scheme_address(std::string_view address, std::vector<std::string> const& schemes)
{
    // Only the http form is routed to the shell by its filters; an https
    // address of the same host goes to the network and is not the shell's.
    constexpr std::string_view web_scheme = "http://";
    if (!starts_with_ignoring_case(address, web_scheme))
        return std::nullopt;
    std::string_view const rest = address.substr(web_scheme.size());
    for (auto const& scheme : schemes) {
        std::string const host = scheme + ".localhost";
        if (!starts_with_ignoring_case(rest, host))
            continue;
        std::string_view const tail = rest.substr(host.size());
        // The host must end here: "corvid.localhost.example/" is not ours,
        // and neither is a port of its own.
        if (!tail.empty() && tail.front() != '/' && tail.front() != '?' && tail.front() != '#')
            continue;
        return scheme + "://localhost" + std::string(tail);
    }
    return std::nullopt;
}

}
