#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The Win32 boundary: UTF-8 inside the shell, UTF-16 in wchar_t for the
// system. Invalid input is replaced, never cut (see base/utf16.hpp).
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);

// The system's own text for an error code, in UTF-8, without the trailing
// line break; "error 0x…" when the system has none.
std::string system_error_text(unsigned long code);

// This process's command line, split as the system splits it
// (CommandLineToArgvW), the program first, in UTF-8; empty when it cannot be
// read.
std::vector<std::string> process_arguments();

}
