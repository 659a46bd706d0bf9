/*
 * Fills the buffer from getrandom, looping until every byte is written or a real error occurs.
 */
#include "base/random.hpp"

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
            // A signal interrupted the call before it wrote anything; the same range is asked for
            // again.
            if (errno == EINTR)
                continue;
            return make_error(std::string("system random source failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

}
