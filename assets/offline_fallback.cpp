/*
 * Swaps a failed load of the home host for an offline page and later leads back home. The
 * constructor derives the host from the home address once; on_load_failed compares against it,
 * while retry loads the full home address, whatever address had failed.
 */
#include "assets/offline_fallback.hpp"

#include "assets/asset.hpp"
#include "url/url.hpp"

#include <utility>

namespace orvane {

bool is_offline_failure(LoadFailure const& failure, std::string_view home_host)
{
    if (!failure.network)
        return false;
    auto const url = Url::parse(failure.uri);
    // Port and path are not compared, and http and https count alike; an address without a host
    // matches nothing.
    return url && (url->scheme() == "https" || url->scheme() == "http") && url->host() == home_host;
}

OfflineFallback::OfflineFallback(std::string page, std::string home_address)
    : m_page(std::move(page))
    , m_home_address(std::move(home_address))
{
    auto const home = Url::parse(m_home_address);
    // An empty host switches on_load_failed off, so a home address that does not parse never
    // brings up the page.
    m_home_host = home ? home->host().value_or("") : "";
}

Result<OfflineFallback> OfflineFallback::from_table(AssetTable const& table, std::string_view home_address)
{
    auto page = get_asset(table, "");
    if (!page)
        return make_error("offline page: " + page.error().message);
    if (!Url::parse(home_address))
        return make_error("offline page: the home address does not parse: " + std::string(home_address));
    return OfflineFallback(std::move(page->bytes), std::string(home_address));
}

bool OfflineFallback::on_load_failed(WebView& webview, LoadFailure const& failure) const
{
    if (m_home_host.empty() || !is_offline_failure(failure, m_home_host))
        return false;
    webview.show_substitute_html(m_page, failure.uri);
    return true;
}

bool OfflineFallback::retry(WebView& webview) const
{
    if (!webview.substitute_shown())
        return false;
    webview.load_uri(m_home_address);
    return true;
}

}
