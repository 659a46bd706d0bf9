#include "bridge/origin.hpp"

#include "url/url.hpp"

namespace orvane {

bool is_local_address(std::string_view address, LocalForm form)
{
    auto const url = Url::parse(address);
    if (!url || !url->host() || url->port() || !url->username().empty() || !url->password().empty())
        return false;
    if (form == LocalForm::CustomScheme)
        return url->scheme() == "corvid" && *url->host() == "localhost";
    return (url->scheme() == "http" || url->scheme() == "https") && *url->host() == "corvid.localhost";
}

PageOrigin classify_origin(std::string_view address, LocalForm form)
{
    return PageOrigin { is_local_address(address, form), std::string(address) };
}

}
