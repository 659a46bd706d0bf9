#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The embedded files served on the local content scheme: asset key (a path
// with one leading "/") to Brotli-compressed bytes, looked up exactly.
struct AssetTable {
    std::map<std::string, std::string_view, std::less<>> files;
    // Script and style hashes for a content security policy; none is
    // configured, so both stay empty.
    std::vector<std::string> global_hashes;
    std::map<std::string, std::vector<std::string>, std::less<>> page_hashes;
};

}
