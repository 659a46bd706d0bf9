#include "base/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace orvane {

void report_fatal(std::string_view message, std::source_location where) noexcept
{
    char thread_name[32] = "unnamed";
    pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
    if (getpid() == gettid())
        std::snprintf(thread_name, sizeof thread_name, "main");

    // One write, so lines from two failing threads never interleave.
    std::string line;
    try {
        line = "thread '" + std::string(thread_name) + "' failed at " + where.file_name() + ":"
            + std::to_string(where.line()) + ":\n" + std::string(message) + "\n";
    } catch (...) {
        line = "fatal error\n";
    }
    [[maybe_unused]] auto const written = ::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

}
