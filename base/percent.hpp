#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The value of an ASCII hex digit, either case; nothing for any other byte.
std::optional<unsigned> hex_digit_value(char c);

// Percent-decodes as the URL Standard does: "%" and two hex digits become
// that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}
