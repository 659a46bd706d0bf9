#include "window/navigation_policy.hpp"

#include "url/url.hpp"

#include <array>
#include <string_view>

namespace orvane {

namespace {

// The remote application's path for signing in with an outside account: it
// is always shown in the desktop's browser, never inside the window.
constexpr std::string_view sign_in_prefix = "/api/google/connect";
constexpr std::array<std::string_view, 4> handed_off_schemes = { "tel", "http", "https", "mailto" };

bool is_handed_off_scheme(std::string_view scheme)
{
    for (auto candidate : handed_off_schemes) {
        if (scheme == candidate)
            return true;
    }
    return false;
}

}

NavigationPolicy::NavigationPolicy(std::string home_host, Opener& opener)
    : m_home_host(std::move(home_host))
    , m_opener(&opener)
{
}

bool NavigationPolicy::decide(Url const& address) const
{
    auto const& host = address.host();
    if (host && *host == m_home_host) {
        // Prefix on the path alone, byte for byte: percent-encoded letters
        // and other cases do not match.
        if (!address.path().starts_with(sign_in_prefix))
            return true;
    }
    if (is_handed_off_scheme(address.scheme())) {
        // A failed hand-off is dropped: the navigation is refused either way.
        [[maybe_unused]] auto const ignored = m_opener->open_address(address.href(), std::nullopt);
    }
    return false;
}

}
