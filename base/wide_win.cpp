#include "base/wide_win.hpp"

#include "base/handle_win.hpp"
#include "base/utf16.hpp"

#include <cstdio>
#include <windows.h>

#include <shellapi.h>

namespace orvane {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t holds UTF-16 code units");

std::wstring to_wide(std::string_view text)
{
    std::u16string const units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

std::string from_wide(std::wstring_view text)
{
    std::u16string const units(text.begin(), text.end());
    return utf16_to_utf8(units);
}

std::string system_error_text(unsigned long code)
{
    wchar_t* buffer = nullptr;
    DWORD const length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
            | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    UniqueLocalMemory const owned(buffer);
    std::wstring text;
    if (length > 0 && buffer)
        text.assign(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (!text.empty())
        return from_wide(text);
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "error 0x%08lX", code);
    return fallback;
}

std::vector<std::string> process_arguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** const split = CommandLineToArgvW(GetCommandLineW(), &count);
    UniqueLocalMemory const owned(split);
    for (int i = 0; split && i < count; ++i)
        arguments.push_back(from_wide(split[i]));
    return arguments;
}

}
