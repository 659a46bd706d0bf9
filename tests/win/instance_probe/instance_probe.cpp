// A small program around the single-instance guard, for tests that need
// other processes:
//   later <identifier> [arguments...]   acquire; as a later instance, hand over
//                                       and exit 0; as the first, exit 3
//   race <identifier> <milliseconds>    acquire; a later instance hands over and
//                                       exits 0; the first listens that long and
//                                       exits with 100 + the messages it got
//   raw <identifier> <kind> <hex> [claimed size]
//                                       send one WM_COPYDATA of that kind and
//                                       payload to the guard's window, claiming
//                                       the given size (default: the payload's);
//                                       the hex text "fill" sends that many bytes
//   stand <mutex> <class> <title> pump|hang <log> <milliseconds>
//                                       plays a first instance (or part of one)
//                                       for that long: takes the named mutex and
//                                       makes a window of that class and title
//                                       ("-" for neither), appends "ready" to the
//                                       log, then either logs every WM_COPYDATA
//                                       as "<dwData> <payload in hex>" or never
//                                       reads a message
//   minimize <title>                    minimises the top-level window of that
//                                       title; 4 when there is none
//   state <title>                       1 + 2 if that window is minimised + 4 if
//                                       it is the foreground window; 0 for none

#include "app/single_instance_win.hpp"

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace orvane;

namespace {

std::string utf8(wchar_t const* text)
{
    int const size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

int later(std::string const& identifier)
{
    auto channel = make_window_channel(identifier);
    if (channel->acquire([](SecondInstanceMessage) {}) == InstanceChannel::Role::First)
        return 3;
    channel->send(current_process_message());
    return 0;
}

int race(std::string const& identifier, DWORD milliseconds)
{
    int received = 0;
    auto channel = make_window_channel(identifier);
    if (channel->acquire([&](SecondInstanceMessage) { ++received; }) == InstanceChannel::Role::Later) {
        channel->send(current_process_message());
        return 0;
    }
    ULONGLONG const end = GetTickCount64() + milliseconds;
    while (GetTickCount64() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 100 + received;
}

int raw(std::string const& identifier, ULONG_PTR kind, std::string const& hex, DWORD claimed)
{
    // "fill": a real payload of the claimed size.
    std::string payload = hex == "fill" ? std::string(claimed, 'a') : std::string();
    for (std::size_t i = 0; hex != "fill" && i + 1 < hex.size(); i += 2)
        payload.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    auto const names = instance_names(identifier);
    HWND window = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
    if (!window)
        return 4;
    COPYDATASTRUCT data {};
    data.dwData = kind;
    data.cbData = claimed;
    data.lpData = payload.data();
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 5000, &result);
    return 0;
}

// ---- stand -------------------------------------------------------------------

std::wstring stand_log;

void append_line(std::string const& line)
{
    HANDLE file = CreateFileW(stand_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string const text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

LRESULT CALLBACK logging_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != WM_COPYDATA)
        return DefWindowProcW(window, message, wparam, lparam);
    auto const* data = reinterpret_cast<COPYDATASTRUCT const*>(lparam);
    static char const digits[] = "0123456789abcdef";
    std::string line = std::to_string(data->dwData) + " ";
    auto const* bytes = static_cast<unsigned char const*>(data->lpData);
    for (DWORD i = 0; bytes && i < data->cbData; ++i) {
        line.push_back(digits[bytes[i] >> 4]);
        line.push_back(digits[bytes[i] & 15]);
    }
    append_line(line);
    return 1;
}

int stand(std::wstring const& mutex, std::wstring const& window_class, std::wstring const& title, bool pump, DWORD milliseconds)
{
    HANDLE held = nullptr;
    if (mutex != L"-") {
        held = CreateMutexW(nullptr, TRUE, mutex.c_str());
        if (!held || GetLastError() == ERROR_ALREADY_EXISTS)
            return 5;
    }
    if (window_class != L"-") {
        WNDCLASSEXW description {};
        description.cbSize = sizeof description;
        description.lpfnWndProc = logging_procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = window_class.c_str();
        RegisterClassExW(&description);
        if (!CreateWindowExW(0, window_class.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                GetModuleHandleW(nullptr), nullptr))
            return 6;
    }
    append_line("ready");
    ULONGLONG const end = GetTickCount64() + milliseconds;
    while (GetTickCount64() < end) {
        if (!pump) {
            Sleep(50);
            continue;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    if (held)
        CloseHandle(held);
    return 0;
}

int window_state(std::wstring const& title, bool minimize)
{
    HWND window = FindWindowW(nullptr, title.c_str());
    if (!window)
        return minimize ? 4 : 0;
    if (minimize) {
        ShowWindow(window, SW_MINIMIZE);
        return IsIconic(window) ? 0 : 3;
    }
    return 1 + (IsIconic(window) ? 2 : 0) + (GetForegroundWindow() == window ? 4 : 0);
}

}

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 3)
        return 2;
    std::string const mode = utf8(arguments[1]);
    std::string const identifier = utf8(arguments[2]);
    if (mode == "stand" && count >= 8) {
        stand_log = arguments[6];
        return stand(arguments[2], arguments[3], arguments[4], std::wstring(arguments[5]) == L"pump",
            static_cast<DWORD>(std::wcstoul(arguments[7], nullptr, 10)));
    }
    if (mode == "minimize" || mode == "state")
        return window_state(arguments[2], mode == "minimize");
    if (mode == "later")
        return later(identifier);
    if (mode == "race" && count >= 4)
        return race(identifier, static_cast<DWORD>(std::wcstoul(arguments[3], nullptr, 10)));
    if (mode == "raw" && count >= 5) {
        std::string const hex = utf8(arguments[4]);
        DWORD const claimed = count >= 6 ? static_cast<DWORD>(std::wcstoul(arguments[5], nullptr, 10))
                                         : static_cast<DWORD>(hex.size() / 2);
        return raw(identifier, static_cast<ULONG_PTR>(std::wcstoull(arguments[3], nullptr, 10)), hex, claimed);
    }
    return 2;
}
