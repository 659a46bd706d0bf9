#pragma once

#include "base/result.hpp"
#include "config/asset_table.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct Asset {
    std::string bytes;
    std::string content_type;
    // No content security policy is configured, so this stays empty; it is
    // here so the response code has one place to look.
    std::optional<std::string> content_security_policy;
};

// No embedded file is anywhere near this; a larger output means a damaged
// table entry.
inline constexpr std::size_t max_asset_size = 64 * 1024 * 1024;

// Resolves a request path against the table only (the file system is never
// touched): the path, path + ".html", path + "/index.html", then
// "index.html", each turned into an asset key. Fails with
// "asset not found: " + the decoded path.
Result<Asset> get_asset(AssetTable const& table, std::string_view path);

}
