/*
 * Turns each group of four bytes into five base-85 characters; five are enough because 85^5 =
 * 4437053125 exceeds 2^32.
 */
#include "base/random.hpp"

#include <cassert>

namespace orvane {

std::string z85_encode(std::span<std::uint8_t const> bytes)
{
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    assert(bytes.size() % 4 == 0);
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t(bytes[i]) << 24) | (std::uint32_t(bytes[i + 1]) << 16)
            | (std::uint32_t(bytes[i + 2]) << 8) | std::uint32_t(bytes[i + 3]);
        char digits[5];
        // The remainder gives the lowest digit first, so the array fills from the back: 00 00 00
        // 56 is 86, which becomes "00011".
        for (int d = 4; d >= 0; --d) {
            digits[d] = alphabet[value % 85];
            value /= 85;
        }
        out.append(digits, 5);
    }
    return out;
}

}
