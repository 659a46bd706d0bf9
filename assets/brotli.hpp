#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Decompresses a Brotli (RFC 7932) stream. Fails on a corrupt or truncated
// stream, on bytes after its end, and when the output would exceed
// `max_size`, so a damaged entry cannot exhaust memory.
Result<std::string> brotli_decompress(std::string_view compressed, std::size_t max_size);

}
