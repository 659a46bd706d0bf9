#pragma once

#include "control.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace stand_in {

// UTF-16 from the shell to UTF-8 for the records; unpaired surrogates become
// U+FFFD. A null pointer stays distinguishable as a JSON null.
std::string utf8(std::wstring_view text);
Json text_json(wchar_t const* text);

std::wstring utf16(std::string_view text);

// A text a test hands the engine: a JSON string (UTF-8), an array of UTF-16
// code units (to send what UTF-8 cannot, unpaired surrogates), an object
// {"repeat": text, "count": n} for large texts, or null for a null pointer.
std::optional<std::wstring> wide_from_json(Json const& value);

// Bytes a test hands the engine: a string (its UTF-8 bytes), {"base64": ...},
// {"repeat": text, "count": n}, or null for none at all.
std::optional<std::string> bytes_from_json(Json const& value);

std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);

} // namespace stand_in
