#include "base/fatal.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace orvane {

void report_fatal(std::string_view message, std::source_location where) noexcept
{
    // One write, so lines from two failing threads never interleave.
    std::string const line = fatal_line(message, where);
    [[maybe_unused]] auto const written = ::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

}
