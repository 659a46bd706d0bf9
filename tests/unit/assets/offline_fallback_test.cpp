#include "assets/offline_fallback.hpp"

#include "assets/embedded_assets.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane;

namespace {

// Records what the fallback asks of the web view.
class FakeWebView final : public WebView {
public:
    std::string const& do_label() const override { return m_label; }
    void do_evaluate_script(std::string_view) override { }
    std::string do_current_uri() const override { return uri; }
    void do_load_uri(std::string_view address) override { loads.emplace_back(address); }
    void do_show_substitute_html(std::string_view html, std::string_view for_uri) override
    {
        substitute_html = html;
        substitute_for = for_uri;
    }
    bool do_substitute_shown() const override { return shown; }

    std::string uri;
    bool shown = false;
    std::vector<std::string> loads;
    std::string substitute_html;
    std::string substitute_for;

private:
    std::string m_label = "main";
};

}

TEST(OfflineFallback, OnlyNetworkFailuresOfTheHomeHost)
{
    struct Case {
        char const* uri;
        bool network;
        bool offline;
    };
    Case const cases[] = {
        { "https://app.orvane.fr/", true, true },
        { "https://APP.orvane.fr:8443/inbox?x#y", true, true },
        { "http://app.orvane.fr/", true, true },
        // An HTTP error status is a page, a refused or cancelled load is not
        // the network's doing.
        { "https://app.orvane.fr/", false, false },
        { "https://beta.orvane.fr/", true, false },
        { "https://sub.app.orvane.fr/", true, false },
        { "https://app.orvane.fr.evil.example/", true, false },
        { "wss://app.orvane.fr/", true, false },
        { "corvid://localhost/", true, false },
        { "not an address", true, false },
        { "", true, false },
    };
    for (auto const& c : cases) {
        LoadFailure const failure { c.uri, c.network, "failed" };
        EXPECT_EQ(is_offline_failure(failure, "app.orvane.fr"), c.offline) << c.uri << " network=" << c.network;
    }
}

TEST(OfflineFallback, ShowsTheServedPageInPlaceOfTheFailedLoad)
{
    auto const fallback = OfflineFallback::from_table(embedded_asset_table(), "https://app.orvane.fr");
    ASSERT_TRUE(fallback) << fallback.error().message;

    FakeWebView webview;
    EXPECT_TRUE(fallback->on_load_failed(webview, { "https://app.orvane.fr/inbox", true, "refused" }));
    EXPECT_EQ(webview.substitute_html, test::offline_page);
    // Shown for the failed address itself: the address does not change and
    // nothing is loaded.
    EXPECT_EQ(webview.substitute_for, "https://app.orvane.fr/inbox");
    EXPECT_TRUE(webview.loads.empty());

    FakeWebView other;
    EXPECT_FALSE(fallback->on_load_failed(other, { "https://beta.orvane.fr/", true, "refused" }));
    EXPECT_FALSE(fallback->on_load_failed(other, { "https://app.orvane.fr/", false, "policy" }));
    EXPECT_TRUE(other.substitute_html.empty());
}

TEST(OfflineFallback, RetryLoadsTheHomeAddressOnlyWhileThePageIsUp)
{
    auto const fallback = OfflineFallback::from_table(embedded_asset_table(), "https://app.orvane.fr");
    ASSERT_TRUE(fallback);

    FakeWebView webview;
    // A page of the application, or a load under way: a reload key or a
    // network change must leave it alone.
    EXPECT_FALSE(fallback->retry(webview));
    EXPECT_TRUE(webview.loads.empty());

    // The home address, not the address that failed.
    ASSERT_TRUE(fallback->on_load_failed(webview, { "https://app.orvane.fr/inbox/42", true, "reset" }));
    webview.shown = true;
    EXPECT_TRUE(fallback->retry(webview));
    EXPECT_EQ(webview.loads, std::vector<std::string> { "https://app.orvane.fr" });
}

TEST(OfflineFallback, NeedsTheRootPageAndAHomeAddress)
{
    test::FixtureTable const empty {};
    auto const no_page = OfflineFallback::from_table(empty.table(), "https://app.orvane.fr");
    ASSERT_FALSE(no_page);
    EXPECT_EQ(no_page.error().message, "offline page: asset not found: index.html");

    EXPECT_FALSE(OfflineFallback::from_table(embedded_asset_table(), "not an address"));

    // A home address without a host never matches a failure.
    OfflineFallback const hostless("page", "data:text/html,x");
    FakeWebView webview;
    EXPECT_FALSE(hostless.on_load_failed(webview, { "data:text/html,x", true, "failed" }));
}
