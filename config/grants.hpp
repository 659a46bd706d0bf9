#pragma once

#include "base/result.hpp"
#include "url/glob.hpp"
#include "url/pattern.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// Which pages an entry admits: pages on the local content scheme, or remote
// pages whose address matches a compiled URL pattern.
struct OriginContext {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::optional<UrlPattern> pattern;  // Remote only
    std::string source;                 // the pattern's source text (Remote only)
};

struct GrantEntry {
    OriginContext origin;
    std::vector<Glob> windows;
    std::vector<Glob> webviews;
    std::optional<std::uint64_t> scope;
};

// Command text to the entries that admit it; a second map of the same form
// holds deny entries.
struct GrantTable {
    std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
    std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
};

}
