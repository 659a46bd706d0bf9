// A desktop handler for tests: registered in a test prefix as the command
// of a scheme or a folder verb, it appends the arguments it was started with
// (after the first, which names its log file) to that log as one line, UTF-8,
// separated by tabs. The log is written in one call, so a test that polls it
// reads whole lines only.

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(wchar_t const* text)
{
    int const size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 2)
        return 2;
    std::string line;
    for (int i = 2; i < count; ++i) {
        if (i > 2)
            line += '\t';
        line += utf8(arguments[i]);
    }
    line += '\n';
    HANDLE log = CreateFileW(arguments[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(arguments);
    if (log == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    BOOL const ok = WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(log);
    return ok ? 0 : 1;
}
