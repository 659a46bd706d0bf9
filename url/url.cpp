/*
 * Turns address text into a Url with ada's parser and copies the components out of ada's result,
 * dropping their delimiters. A failed parse of the base or of the input returns an error before
 * any component is read.
 */
#include "url/url.hpp"

#include <ada.h>
#include <charconv>

namespace orvane {

Result<Url> Url::parse(std::string_view input, Url const* base)
{
    ada::result<ada::url_aggregator> parsed;
    if (base) {
        // A Url keeps no ada object, so the base is parsed again from its href.
        auto base_parsed = ada::parse<ada::url_aggregator>(base->href());
        if (!base_parsed)
            return make_error("invalid base URL");
        parsed = ada::parse<ada::url_aggregator>(input, &*base_parsed);
    } else {
        parsed = ada::parse<ada::url_aggregator>(input);
    }
    if (!parsed)
        return make_error("relative URL without a base or invalid URL");

    Url url;
    url.m_href = std::string(parsed->get_href());
    auto const protocol = parsed->get_protocol();
    url.m_scheme = std::string(protocol.substr(0, protocol.size() - 1));
    if (parsed->has_hostname())
        url.m_host = std::string(parsed->get_hostname());
    // ada reports no port when it is the scheme's default, so https with 443 leaves m_port absent.
    if (parsed->has_port()) {
        auto const port = parsed->get_port();
        std::uint16_t value = 0;
        std::from_chars(port.data(), port.data() + port.size(), value);
        url.m_port = value;
    }
    url.m_path = std::string(parsed->get_pathname());
    if (parsed->has_search()) {
        // A bare "?" has an empty search, so m_query is present but empty rather than absent.
        auto const search = parsed->get_search();
        url.m_query = std::string(search.empty() ? search : search.substr(1));
    }
    if (parsed->has_hash()) {
        auto const hash = parsed->get_hash();
        url.m_fragment = std::string(hash.empty() ? hash : hash.substr(1));
    }
    url.m_origin = parsed->get_origin();
    url.m_username = std::string(parsed->get_username());
    url.m_password = std::string(parsed->get_password());
    return url;
}

}
