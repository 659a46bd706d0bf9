#pragma once

#include <string>
#include <string_view>

namespace orvane {

// UTF-8 to UTF-16 and back, for the boundary with systems that speak UTF-16.
// Nothing is dropped or cut: each invalid UTF-8 sequence (its maximal
// subpart, as the Encoding Standard's decoder reads it) and each unpaired
// surrogate becomes U+FFFD. Valid text makes the round trip unchanged.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

}
