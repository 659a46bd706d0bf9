/*
 * Checks how a requested path becomes a file from an asset table: the path is decoded, tried as a
 * key in several forms and, when none exists, answered with /index.html. One table built in memory
 * covers the order of those attempts, a second lacks /index.html so that errors surface, and the
 * embedded table is tested with its single offline page. Requests go through get_asset, which
 * gives the bytes and content type or an error with a message.
 */
#include "assets/asset.hpp"

#include "assets/embedded_assets.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace orvane;
using namespace std::string_literals;

namespace {

// Built on the first call and const, so the returned reference stays good for the whole run.
// /both.html and /both/index.html compete for the same request. The literals with \xFF are split
// because the hex escape would otherwise take in the b.
test::FixtureTable const& fixture()
{
    static test::FixtureTable const table {
        { "/index.html", "<!doctype html><p>home</p>" },
        { "/docs.html", "docs page" },
        { "/guide/index.html", "<!doctype html>guide" },
        { "/app.js", "console.log(1)" },
        { "/logo.svg", "<?xml version=\"1.0\"?><svg/>" },
        { "/a b.txt", "spaced" },
        { "/caf\xC3\xA9.txt", "accent" },
        { "/bad.html", "a\xFF" "b" },
        { "/raw.bin", "a\xFF" "b" },
        { "/../secret.txt", "dot-dot key" },
        { "/both.html", "both file" },
        { "/both/index.html", "both folder" },
    };
    return table;
}

}

TEST(GetAsset, ResolvesCandidatesInOrder)
{
    struct Case {
        std::string path;
        std::string body;
        char const* type;
    };
    std::string const home = "<!doctype html><p>home</p>";
    // For `/both` the .html form wins over the folder's index, while `/both/index` gains .html and
    // reaches the folder. `/guide/../app.js` is not shortened to `/app.js`, so it falls back to
    // the home page. The byte 0xFF turns into U+FFFD in HTML but is kept in raw.bin.
    Case const cases[] = {
        { "", home, "text/html" },
        { "/", home, "text/html" },
        { "/index.html", home, "text/html" },
        { "/index", home, "text/html" },
        { "/%69ndex.html", home, "text/html" },
        { "/docs", "docs page", "text/html" },
        { "docs.html", "docs page", "text/html" },
        { "//docs.html", "docs page", "text/html" },
        { "/./docs.html", "docs page", "text/html" },
        { "/both", "both file", "text/html" },
        { "/both/", "both file", "text/html" },
        { "/both/index", "both folder", "text/html" },
        { "/guide", "<!doctype html>guide", "text/html" },
        { "/guide/", "<!doctype html>guide", "text/html" },
        { "\\guide\\", "<!doctype html>guide", "text/html" },
        { "/app.js", "console.log(1)", "text/javascript" },
        { "/logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml" },
        { "/a%20b.txt", "spaced", "text/plain" },
        { "/caf%C3%A9.txt", "accent", "text/plain" },
        // Latin-1 "é" is not UTF-8: it becomes U+FFFD and misses the key.
        { "/caf%E9.txt", home, "text/html" },
        // ".." stays a component: it names its own key and never climbs.
        { "/../secret.txt", "dot-dot key", "text/plain" },
        { "/guide/../app.js", home, "text/html" },
        { "/bad.html", "a\xEF\xBF\xBD" "b", "text/html" },
        { "/bad", "a\xEF\xBF\xBD" "b", "text/html" },
        { "/raw.bin", "a\xFF" "b", "application/octet-stream" },
        // The type follows the requested path, the bytes come from the fallback.
        { "/missing.js", home, "text/html" },
        { "/missing.json", home, "text/html" },
        { "/missing.svg", home, "image/svg+xml" },
    };
    for (auto const& c : cases) {
        auto const asset = get_asset(fixture().table(), c.path);
        ASSERT_TRUE(asset) << c.path << ": " << asset.error().message;
        EXPECT_EQ(asset->bytes, c.body) << c.path;
        EXPECT_EQ(asset->content_type, c.type) << c.path;
        EXPECT_FALSE(asset->content_security_policy) << c.path;
    }
}

TEST(GetAsset, FailsWithTheDecodedPath)
{
    // Without /index.html there is no fallback, so a miss becomes an error here.
    test::FixtureTable table { { "/docs.html", "docs" } };
    // This key exists but its bytes do not decompress, which tells a failed read apart from a
    // miss.
    table.add_raw("/broken.html", "not brotli at all");
    struct Case {
        char const* path;
        char const* message;
    };
    // The message shows the path decoded and without its outer slashes: %2F has become a slash,
    // %zz stays because it is no valid escape, and an empty path is named index.html.
    Case const cases[] = {
        { "", "asset not found: index.html" },
        { "/", "asset not found: index.html" },
        { "/a%2Fb/", "asset not found: a/b" },
        { "/%zz", "asset not found: %zz" },
        { "/%FF", "asset not found: \xEF\xBF\xBD" },
    };
    for (auto const& c : cases) {
        auto const asset = get_asset(table.table(), c.path);
        ASSERT_FALSE(asset) << c.path;
        EXPECT_EQ(asset.error().message, c.message) << c.path;
    }
    // The request resolves to `/broken.html`, and the message names that key instead of the path
    // asked for.
    auto const broken = get_asset(table.table(), "/broken");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("asset /broken.html cannot be read: brotli: "))
        << broken.error().message;
}

TEST(EmbeddedAssets, HoldOnlyTheOfflinePage)
{
    auto const table = embedded_asset_table();
    // Asserted first, because the next line dereferences begin(), which an empty table does not
    // allow.
    ASSERT_EQ(table.files.size(), 1u);
    EXPECT_EQ(table.files.begin()->first, "/index.html");
    EXPECT_TRUE(table.global_hashes.empty());
    EXPECT_TRUE(table.page_hashes.empty());

    auto const asset = get_asset(table, "/index.html");
    ASSERT_TRUE(asset) << asset.error().message;
    EXPECT_EQ(asset->bytes, test::offline_page);

    // Binary mode keeps the line endings unchanged on Windows. A file that cannot be opened gives
    // an empty string and fails the comparison.
    std::ifstream source(ORVANE_SOURCE_DIR "/offline/index.html", std::ios::binary);
    std::string const file((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, test::offline_page) << "offline/index.html differs from the expected page";
}

// Whatever the path, the answer comes from the table: every one of these
// gets the offline page.
TEST(EmbeddedAssets, AnyPathGivesTheOfflinePage)
{
    auto const table = embedded_asset_table();
    // Grows to 16,384 copies of a broken escape: each %2 is followed by a slash or by the end of
    // the text.
    std::string long_path;
    while (long_path.size() < 64 * 1024)
        long_path += "/a%2";
    // Mixes parent steps, plain and escaped, with overlong UTF-8, NULs, broken escapes and runs of
    // 64 KiB. None may end in an error, since this table has /index.html to fall back on. The `s`
    // suffix keeps the NUL inside its literal.
    std::string const cases[] = {
        "",
        "/",
        "/index.html",
        "/index",
        "/a/b/c",
        "/%69ndex.html",
        "..",
        "/..",
        "../../etc/passwd",
        "/../../../../etc/passwd",
        "%2e%2e%2f%2e%2e%2fetc%2fpasswd",
        "..\\..\\windows\\win.ini",
        "\\\\server\\share",
        "/%C0%AE%C0%AE/%C0%AFetc/passwd",
        "/%E0%80%AE%E0%80%AE/",
        "/\xC0\xAE\xC0\xAE/etc",
        "/a\0b"s,
        "/%00",
        "/index.html%00.png",
        "%",
        "/%%%",
        "/%zz",
        "/%F0%9F%98",
        "/\xFF\xFE",
        std::string(64 * 1024, '/'),
        std::string(64 * 1024, '%'),
        std::string(64 * 1024, '\0'),
        long_path,
        "/" + std::string(64 * 1024, 'a') + ".svg.html",
    };
    for (auto const& path : cases) {
        auto const asset = get_asset(table, path);
        auto const shown = path.substr(0, 40);
        ASSERT_TRUE(asset) << shown << ": " << asset.error().message;
        EXPECT_EQ(asset->bytes, test::offline_page) << shown;
        EXPECT_EQ(asset->content_type, "text/html") << shown;
    }
}
