#pragma once

#include "base/utf8.hpp"

#include <string>
#include <string_view>

namespace orvane {

// Percent-decodes as the URL Standard does: "%" and two hex digits become
// that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// The asset key for a candidate path: one leading "/", components split on
// "/" and "\", empty and "." components dropped, ".." kept as a component,
// joined with "/", never a trailing "/" unless the key is "/".
std::string asset_key(std::string_view candidate);

}
