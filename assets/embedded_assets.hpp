#pragma once

#include "config/asset_table.hpp"

namespace orvane {

// The files of the frontend folder (offline/), Brotli-compressed at build
// time by tools/asset_table. Defined in a source generated into the build tree.
AssetTable embedded_asset_table();

}
