#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace orvane {

// The shell's single fatal path: writes one failure line to standard error
// (thread name, source position, message) and ends the process at once as an
// abnormal termination. No clean-up runs; usable from any thread.
[[noreturn]] void report_fatal(std::string_view message,
    std::source_location where = std::source_location::current()) noexcept;

// The line report_fatal writes: "thread '<name>' failed at <file>:<line>:",
// the message, each ended by a newline. Never throws.
std::string fatal_line(std::string_view message, std::source_location where) noexcept;

}
