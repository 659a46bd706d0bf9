// Requests on the local content scheme. The first line is the requesting
// page's address, the rest the request address; the fuzzer also reaches
// get_asset with the raw text as a path. The table holds a few files, one
// of them damaged, like a table the build could produce.
#include "assets/asset.hpp"
#include "assets/local_content.hpp"
#include "input.hpp"
#include "unit/assets/fixture.hpp"

namespace {

using namespace orvane;

test::FixtureTable const& table()
{
    static test::FixtureTable const fixture = [] {
        test::FixtureTable t {
            { "/index.html", "<!doctype html><p>home</p>" },
            { "/about.html", "<p>about</p>" },
            { "/docs/index.html", "<p>docs</p>" },
            { "/a b/%41.js", "export {}" },
            { "/image.png", "\x89PNG\r\n\x1a\n...." },
            { "/data.json", "{\"a\":1}" },
        };
        t.add_raw("/damaged.html", "\x1b\xff\xff\xff not brotli");
        return t;
    }();
    return fixture;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const text = fuzz::as_text(data, size);
    auto const newline = text.find('\n');
    auto const page = text.substr(0, newline);
    auto const address = newline == std::string_view::npos ? text : text.substr(newline + 1);
    auto const origin = requesting_window_origin(page, size % 2 ? SchemeForm::Https : SchemeForm::Http);
    auto const internal = local_content_internal_address(address);
    auto const response = handle_local_content_request(table().table(), internal, origin);
    if (response.status != 200 && response.status != 500)
        fuzz::broken("an answer other than 200 or 500");
    if (response.headers.size() != 2)
        fuzz::broken("an answer without exactly its two headers");
    if (auto const asset = get_asset(table().table(), address)) {
        if (asset->content_type.empty())
            fuzz::broken("an asset without a type");
    }
    return 0;
}
