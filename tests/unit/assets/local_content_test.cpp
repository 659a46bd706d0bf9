/*
 * Covers how a request for local content becomes a response: the address is reduced to a path, the
 * path is looked up in an asset table, and the answer carries the origin of the requesting window
 * in its CORS header. The synchronous handle_local_content_request is tested first, then the
 * helpers that work out that origin and rewrite addresses. The last test drives the asynchronous
 * handler, which joins these steps on a thread pool.
 */
#include "assets/local_content.hpp"

#include "assets/embedded_assets.hpp"
#include "config/embedded.hpp"
#include "fixture.hpp"
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;

namespace {

// The headers of a successful HTML answer. The origin is passed on as given, so a test can compare
// it with what requesting_window_origin returns.
Headers page_headers(std::string const& origin)
{
    return { { "Access-Control-Allow-Origin", origin }, { "Content-Type", "text/html" } };
}

}

TEST(LocalContentRequest, EveryAddressGetsTheOfflinePage)
{
    auto const table = embedded_asset_table();
    std::string const origin = "https://app.orvane.fr";
    // None of these paths names another file in the embedded table, so each one ends at the root
    // page with status 200, not an error. That holds for paths with dot segments and for addresses
    // with a foreign scheme or host.
    char const* const addresses[] = {
        "corvid://localhost",
        "corvid://localhost/",
        "corvid://localhost/index.html",
        "corvid://localhost/index",
        "corvid://localhost/a/b/c?x#y",
        "corvid://localhost/%69ndex.html",
        "corvid://localhost?index.html",
        "corvid://localhost#/docs",
        "corvid://localhost/../../etc/passwd",
        "corvid://localhost/..%2F..%2Fetc%2Fpasswd",
        "corvid://localhost\\..\\..\\etc",
        "http://corvid.localhost/",
        "https://elsewhere.example/x.js",
        "file:///etc/passwd",
        "",
    };
    for (auto const address : addresses) {
        auto const response = handle_local_content_request(table, address, origin);
        EXPECT_EQ(response.status, 200) << address;
        EXPECT_EQ(response.headers, page_headers(origin)) << address;
        EXPECT_EQ(response.body, test::offline_page) << address;
    }
}

TEST(LocalContentRequest, PathIsCutAtQueryAndFragment)
{
    test::FixtureTable const fixture { { "/index.html", "<!doctype html>home" }, { "/app.js", "run()" } };
    struct Case {
        char const* address;
        char const* body;
        char const* type;
    };
    Case const cases[] = {
        { "corvid://localhost/app.js?v=2", "run()", "text/javascript" },
        { "corvid://localhost/app.js#top?x", "run()", "text/javascript" },
        { "corvid://localhost/?/app.js", "<!doctype html>home", "text/html" },
        { "corvid://localhostapp.js", "run()", "text/javascript" },
    };
    for (auto const& c : cases) {
        auto const response = handle_local_content_request(fixture.table(), c.address, "null");
        EXPECT_EQ(response.status, 200) << c.address;
        EXPECT_EQ(response.body, c.body) << c.address;
        Headers const expected = { { "Access-Control-Allow-Origin", "null" }, { "Content-Type", c.type } };
        EXPECT_EQ(response.headers, expected) << c.address;
    }
}

TEST(LocalContentRequest, MissingAssetIsA500WithTheErrorText)
{
    // This table has no /index.html, so the fallback to the root page fails as well. The error
    // names the asset asked for, without its trailing slash, and the answer still carries the CORS
    // header so that the page can read the text.
    test::FixtureTable const fixture { { "/app.js", "run()" } };
    auto const response = handle_local_content_request(fixture.table(), "corvid://localhost/nothing/", "http://x.localhost");
    EXPECT_EQ(response.status, 500);
    Headers const expected = { { "Content-Type", "text/plain" }, { "Access-Control-Allow-Origin", "http://x.localhost" } };
    EXPECT_EQ(response.headers, expected);
    EXPECT_EQ(response.body, "asset not found: nothing");
}

TEST(RequestingWindowOrigin, FollowsThePageAddress)
{
    struct Case {
        char const* page;
        SchemeForm form;
        char const* origin;
    };
    Case const cases[] = {
        { "https://app.orvane.fr", SchemeForm::Http, "https://app.orvane.fr" },
        { "https://app.orvane.fr/inbox?x=1#top", SchemeForm::Https, "https://app.orvane.fr" },
        { "HTTPS://App.Orvane.FR:443/", SchemeForm::Http, "https://app.orvane.fr" },
        { "https://127.0.0.1:8443/", SchemeForm::Http, "https://127.0.0.1:8443" },
        { "http://localhost:80/", SchemeForm::Http, "http://localhost" },
        { "https://[::1]:444/", SchemeForm::Http, "https://[::1]:444" },
        { "https://user:pw@app.orvane.fr/", SchemeForm::Http, "https://app.orvane.fr" },
        { "data:text/html,<p>hi", SchemeForm::Http, "null" },
        { "corvid://localhost/", SchemeForm::Http, "http://corvid.localhost" },
        { "corvid://localhost/", SchemeForm::Https, "https://corvid.localhost" },
        { "about:blank", SchemeForm::Http, "http://about.localhost" },
        { "file:///home/x.html", SchemeForm::Http, "http://file.localhost" },
        { "", SchemeForm::Http, "null" },
        { "not an address", SchemeForm::Http, "null" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(requesting_window_origin(c.page, c.form), c.origin) << c.page;
}

TEST(RequestingWindowOrigin, MainWindowAnswersAllowTheHomeOrigin)
{
    // Takes the home address from the real configuration, so this fails if the origin worked out
    // for a page and the origin of the parsed home address ever drift apart.
    auto const config = build_embedded_configuration(embedded_asset_table());
    ASSERT_TRUE(config) << config.error().message;
    auto const home = Url::parse(config->home_address());
    ASSERT_TRUE(home);
    auto const response = handle_local_content_request(config->assets(), "corvid://localhost/",
        requesting_window_origin(std::string(config->home_address()) + "/some/page"));
    EXPECT_EQ(response.headers, page_headers(home->origin()));
}

TEST(LocalContentInternalAddress, RewritesTheWindowsForm)
{
    struct Case {
        char const* address;
        char const* internal;
    };
    // Only http and https with the exact host corvid.localhost are rewritten; path and query are
    // carried over. Any other address comes back unchanged, including one whose host merely starts
    // with corvid or whose path contains it.
    Case const cases[] = {
        { "http://corvid.localhost/", "corvid://localhost/" },
        { "https://corvid.localhost/a/b?c", "corvid://localhost/a/b?c" },
        { "corvid://localhost/x", "corvid://localhost/x" },
        { "http://corvidx.localhost/", "http://corvidx.localhost/" },
        { "http://app.orvane.fr/corvid.", "http://app.orvane.fr/corvid." },
        { "ftp://corvid.localhost/", "ftp://corvid.localhost/" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(local_content_internal_address(c.address), c.internal) << c.address;
}

// The handler answers from the pool, once per request, also when many
// requests arrive at once.
TEST(LocalContentHandler, AnswersEachRequestOnceFromThePool)
{
    // The handler shares ownership of the table, so the table outlives this statement for as long
    // as the handler holds it.
    auto const handler = make_local_content_handler(std::make_shared<AssetTable const>(embedded_asset_table()),
        SchemeForm::Http);

    constexpr int request_count = 32;
    std::mutex lock;
    std::condition_variable done;
    std::vector<SchemeResponse> responses;
    // Atomic because the callbacks raise it before they take the lock. The responses vector is
    // touched only with the lock held.
    std::atomic<int> answered_on_caller { 0 };
    auto const caller = std::this_thread::get_id();

    for (int i = 0; i < request_count; ++i) {
        SchemeRequest request;
        request.method = "GET";
        // Each request has a path of its own, from "0" to "31", none of which is in the table, so
        // all of them get the offline page.
        request.uri = "corvid://localhost/" + std::to_string(i) + "?q#f";
        request.page_uri = "https://app.orvane.fr/inbox";
        request.webview_label = "main";
        handler(std::move(request), [&](SchemeResponse response) {
            if (std::this_thread::get_id() == caller)
                ++answered_on_caller;
            std::lock_guard guard(lock);
            responses.push_back(std::move(response));
            done.notify_all();
        });
    }

    std::unique_lock guard(lock);
    // The predicate is checked under the lock before waiting, so answers that arrived earlier are
    // not missed. The 30 seconds are only an upper limit that keeps a lost answer from hanging the
    // run.
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(30), [&] { return responses.size() >= request_count; }));
    // The lock must be free during the pause, or a second answer to the same request would block
    // in its callback and go uncounted. After the pause the count has to be exactly 32.
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    guard.lock();
    EXPECT_EQ(responses.size(), std::size_t(request_count));
    EXPECT_EQ(answered_on_caller.load(), 0);
    for (auto const& response : responses) {
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers, page_headers("https://app.orvane.fr"));
        EXPECT_EQ(response.body, test::offline_page);
    }
}
