#include "base/fatal.hpp"

#include <string>
#include <windows.h>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace orvane {

namespace {

// The system's fail-fast: no handlers, no clean-up; the process ends with
// STATUS_STACK_BUFFER_OVERRUN. MinGW's headers lack the compiler intrinsic,
// so there the instruction it stands for is written out.
[[noreturn]] void fail_fast(unsigned int code) noexcept
{
#if defined(_MSC_VER)
    __fastfail(code);
#else
    __asm__ volatile("int $0x29" : : "c"(code) : "memory");
    __builtin_unreachable();
#endif
}

}

void report_fatal(std::string_view message, std::source_location where) noexcept
{
    // One write, so lines from two failing threads never interleave. A
    // windowed program usually has no standard error: then nothing is
    // written, and the end is the same.
    std::string const line = fatal_line(message, where);
    HANDLE const error = GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    fail_fast(FAST_FAIL_FATAL_APP_EXIT);
}

}
