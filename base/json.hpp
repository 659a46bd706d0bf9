#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

using Json = nlohmann::json;

struct JsonLimits {
    std::size_t max_depth = 128;
};

// Parses JSON text strictly: a key given twice in one object, nesting deeper
// than the limit, invalid UTF-8 and trailing text are errors. nlohmann's own
// parser would keep the last duplicate silently.
Result<Json> parse_json_strict(std::string_view text, JsonLimits limits = {});

// Why a strict parse failed, and, for a key given twice, where: the keys of
// the members that enclose the object holding the duplicate, outermost first
// ({"a":{"b":1,"b":2}} gives ["a"]; a duplicate at the top level gives none).
struct JsonFault {
    std::string message;
    bool duplicate_key = false;
    std::vector<std::string> enclosing_keys;
};

// The same parse, telling where a duplicate key was found.
tl::expected<Json, JsonFault> parse_json_strict_located(std::string_view text, JsonLimits limits = {});

// Serialises a value as compact JSON. Invalid UTF-8 in strings is replaced
// with U+FFFD instead of throwing, so any value can be written.
std::string to_json_text(Json const& value);

// JSON text safe to splice into a JavaScript source: a JSON string literal in
// which "<", ">", "&", U+2028 and U+2029 are escaped as well, so the text can
// neither end a <script> element nor break a line in older engines.
std::string to_js_literal(Json const& value);

}
