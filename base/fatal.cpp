/*
 * Builds the failure line from the calling thread's name, position and message; if that throws, a
 * fixed short text is returned.
 */
#include "base/fatal.hpp"

#include "base/thread.hpp"

namespace orvane {

std::string fatal_line(std::string_view message, std::source_location where) noexcept
{
    try {
        return "thread '" + current_thread_name() + "' failed at " + where.file_name() + ":"
            + std::to_string(where.line()) + ":\n" + std::string(message) + "\n";
    } catch (...) {
        return "fatal error\n";
    }
}

}
