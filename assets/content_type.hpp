#pragma once

#include <optional>
#include <string_view>

namespace orvane {

// Recognises a type from the leading bytes, following the MIME Sniffing
// Standard's table for a resource of unknown type (scriptable types
// included). Returns nothing when no signature matches; plain text is not
// guessed, the extension decides then.
std::optional<std::string_view> sniff_content_type(std::string_view bytes);

// The type for the text after the last "." of `path` (the whole path when it
// has none); anything not in the table is HTML.
std::string_view content_type_by_extension(std::string_view path);

// An asset's type: ".svg" paths by extension; otherwise the leading bytes,
// and the extension when they say nothing or only "text/plain".
std::string_view asset_content_type(std::string_view path, std::string_view bytes);

}
