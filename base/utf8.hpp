#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Decodes bytes as UTF-8 the way the Encoding Standard's decoder does and
// writes them back, each invalid sequence (its maximal subpart) replaced by
// U+FFFD. Valid input comes back unchanged.
std::string replace_invalid_utf8(std::string_view bytes);

}
