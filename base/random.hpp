#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace orvane {

// Fills the buffer from the system's cryptographic random source.
Result<> fill_random(std::span<std::uint8_t> buffer);

// Encodes bytes in Z85 (ZeroMQ RFC 32): every four bytes, read as a big-endian
// 32-bit number, become five characters, most significant digit first.
// The length must be a multiple of four.
std::string z85_encode(std::span<std::uint8_t const> bytes);

}
