#include "bridge/origin.hpp"

#include "url/url.hpp"

#include <algorithm>

namespace orvane {

namespace {

bool equals_ascii_lower(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char c, char l) {
        return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == l;
    });
}

}

bool is_local_address(std::string_view address, LocalForm form)
{
    auto const url = Url::parse(address);
    if (!url || !url->host() || url->port() || !url->username().empty() || !url->password().empty())
        return false;
    // A custom scheme's host is opaque and keeps its case; the scheme handler
    // serves it all the same.
    if (form == LocalForm::CustomScheme)
        return url->scheme() == "corvid" && equals_ascii_lower(*url->host(), "localhost");
    // Only the http form is the shell's: WebView2 hands the shell requests
    // for http://corvid.localhost alone, and an https page of that name
    // would come from whatever answers on the loopback address.
    return url->scheme() == "http" && *url->host() == "corvid.localhost";
}

PageOrigin classify_origin(std::string_view address, LocalForm form)
{
    return PageOrigin { is_local_address(address, form), std::string(address) };
}

}
