#include "window/navigation_policy.hpp"

#include "base/percent.hpp"
#include "url/url.hpp"

#include <array>
#include <string_view>

namespace orvane {

namespace {

// The remote application's path for signing in with an outside account: it
// is always shown in the desktop's browser, never inside the window.
constexpr std::string_view sign_in_prefix = "/api/google/connect";
constexpr std::array<std::string_view, 4> handed_off_schemes = { "tel", "http", "https", "mailto" };
constexpr std::array<std::string_view, 5> mail_fields = { "to", "cc", "bcc", "subject", "body" };

bool is_handed_off_scheme(std::string_view scheme)
{
    for (auto candidate : handed_off_schemes) {
        if (scheme == candidate)
            return true;
    }
    return false;
}

// A header field name as the mail client reads it: percent-decoded, and
// compared without regard to ASCII case.
std::string field_name(std::string_view encoded)
{
    std::string name = percent_decode(encoded);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

bool is_standard_mail_field(std::string_view field)
{
    auto const name = field_name(field.substr(0, field.find('=')));
    for (auto candidate : mail_fields) {
        if (name == candidate)
            return true;
    }
    return false;
}

std::string standard_mail_address(Url const& address)
{
    std::string text = "mailto:" + address.path();
    if (!address.query())
        return text;
    std::string_view rest = *address.query();
    char separator = '?';
    while (true) {
        auto const end = rest.find('&');
        auto const field = rest.substr(0, end);
        if (!field.empty() && is_standard_mail_field(field)) {
            text.push_back(separator);
            text.append(field);
            separator = '&';
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return text;
}

// Quotation marks and backslashes are no part of the syntax of an e-mail or
// telephone address (RFC 6068, RFC 3966), yet the address's opaque path
// keeps them as the page wrote them. Percent-encoded they mean the same to
// the handler, and a handler whose command line quotes the address ("%1" on
// Windows) cannot be made to see more than the one argument.
std::string with_quotes_encoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char const c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\\')
            out += "%5C";
        else
            out += c;
    }
    return out;
}

}

std::string hand_off_text(Url const& address)
{
    if (address.scheme() == "mailto")
        return with_quotes_encoded(standard_mail_address(address));
    if (address.scheme() == "tel")
        return with_quotes_encoded(address.href());
    return address.href();
}

NavigationPolicy::NavigationPolicy(std::string home_host, Opener& opener, HandOffLimiter limiter)
    : m_home_host(std::move(home_host))
    , m_opener(&opener)
    , m_limiter(std::move(limiter))
{
}

bool NavigationPolicy::may_hand_off(NavigationInitiator initiator) const
{
    if (initiator.user_gesture)
        return true;
    if (initiator.other_frame)
        return false;
    return m_limiter.admit();
}

bool NavigationPolicy::decide(Url const& address, NavigationInitiator initiator) const
{
    auto const& host = address.host();
    if (host && *host == m_home_host) {
        // Prefix on the path alone, byte for byte: percent-encoded letters
        // and other cases do not match.
        if (!address.path().starts_with(sign_in_prefix))
            return true;
    }
    if (is_handed_off_scheme(address.scheme()) && may_hand_off(initiator)) {
        // A failed hand-off is dropped: the navigation is refused either way.
        [[maybe_unused]] auto const ignored = m_opener->open_address(hand_off_text(address), std::nullopt);
    }
    return false;
}

}
