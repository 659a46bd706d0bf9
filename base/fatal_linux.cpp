#include "base/fatal.hpp"

#include "base/thread.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace orvane {

void report_fatal(std::string_view message, std::source_location where) noexcept
{
    // One write, so lines from two failing threads never interleave.
    std::string line;
    try {
        line = "thread '" + current_thread_name() + "' failed at " + where.file_name() + ":"
            + std::to_string(where.line()) + ":\n" + std::string(message) + "\n";
    } catch (...) {
        line = "fatal error\n";
    }
    [[maybe_unused]] auto const written = ::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

}
