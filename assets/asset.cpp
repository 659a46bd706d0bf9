/*
 * Finds the compressed table entry for a request path and returns it unpacked with its content
 * type. The path loses one trailing slash, is percent-decoded and loses one leading slash, then
 * yields candidate names of which the first hit wins.
 */
#include "assets/asset.hpp"

#include "assets/brotli.hpp"
#include "assets/content_type.hpp"
#include "assets/text.hpp"

#include <array>

namespace orvane {

Result<Asset> get_asset(AssetTable const& table, std::string_view path)
{
    if (path.ends_with('/'))
        path.remove_suffix(1);

    std::string decoded = replace_invalid_utf8(percent_decode(path));
    if (decoded.empty())
        decoded = "index.html";
    else if (decoded.front() == '/')
        decoded.erase(0, 1);

    // "/docs/" tries "docs", "docs.html", "docs/index.html" and then "index.html". The last one
    // answers unknown paths too, so the lookup fails only when the table lacks that entry as well.
    std::array const candidates = { decoded, decoded + ".html", decoded + "/index.html", std::string("index.html") };
    std::string key;
    std::string_view const* compressed = nullptr;
    for (auto const& candidate : candidates) {
        key = asset_key(candidate);
        if (auto const found = table.files.find(key); found != table.files.end()) {
            compressed = &found->second;
            break;
        }
    }
    if (!compressed)
        return make_error("asset not found: " + decoded);

    auto bytes = brotli_decompress(*compressed, max_asset_size);
    if (!bytes)
        return make_error("asset " + key + " cannot be read: " + bytes.error().message);

    Asset asset;
    asset.bytes = key.ends_with(".html") ? replace_invalid_utf8(*bytes) : std::move(*bytes);
    // The type follows the requested path, not the key that answered it.
    asset.content_type = asset_content_type(decoded, asset.bytes);
    return asset;
}

}
