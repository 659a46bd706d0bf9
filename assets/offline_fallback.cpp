#include "assets/offline_fallback.hpp"

#include "assets/asset.hpp"
#include "url/url.hpp"

#include <memory>
#include <utility>

namespace orvane {

bool is_offline_failure(LoadFailure const& failure, std::string_view home_host)
{
    if (!failure.network)
        return false;
    auto const url = Url::parse(failure.uri);
    return url && (url->scheme() == "https" || url->scheme() == "http") && url->host() == home_host;
}

std::function<bool(WebView&, LoadFailure const&)> make_offline_fallback(AssetTable table, std::string home_host)
{
    auto const shared = std::make_shared<AssetTable const>(std::move(table));
    return [shared, home_host = std::move(home_host)](WebView& webview, LoadFailure const& failure) noexcept {
        try {
            if (!is_offline_failure(failure, home_host))
                return false;
            auto const page = get_asset(*shared, "");
            if (!page)
                return false;
            webview.show_substitute_html(page->bytes, failure.uri);
            return true;
        } catch (...) {
            return false;
        }
    };
}

}
