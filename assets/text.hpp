#pragma once

#include "base/percent.hpp"
#include "base/utf8.hpp"

#include <string>
#include <string_view>

namespace orvane {

// The asset key for a candidate path: one leading "/", components split on
// "/" and "\", empty and "." components dropped, ".." kept as a component,
// joined with "/", never a trailing "/" unless the key is "/".
std::string asset_key(std::string_view candidate);

}
