/*
 * Fills the buffer from the system's preferred generator in chunks, stopping at the first failure;
 * an empty buffer succeeds without a call.
 */
#include "base/random.hpp"

#include <algorithm>
#include <cstdio>
#include <windows.h>
#include <bcrypt.h>

namespace orvane {

Result<> fill_random(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        // The length parameter is a 32-bit ULONG, so a larger buffer is split into pieces of at
        // most 1 GiB.
        auto const chunk = static_cast<ULONG>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
        NTSTATUS const status = BCryptGenRandom(nullptr, buffer.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            return make_error(std::string("system random source failed: BCryptGenRandom returned ") + code);
        }
        done += chunk;
    }
    return {};
}

}
