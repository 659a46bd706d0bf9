#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// A semantic version: numeric major.minor.patch, an optional pre-release part
// after "-" and an optional build part after "+".
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    bool operator==(SemanticVersion const&) const = default;
};

Result<SemanticVersion> parse_semantic_version(std::string_view text);

}
