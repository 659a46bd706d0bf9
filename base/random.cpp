#include "base/random.hpp"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace orvane {

Result<> fill_random(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t const got = getrandom(buffer.data() + done, buffer.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return make_error(std::string("system random source failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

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
        for (int d = 4; d >= 0; --d) {
            digits[d] = alphabet[value % 85];
            value /= 85;
        }
        out.append(digits, 5);
    }
    return out;
}

}
