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

}

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 3)
        return 2;
    std::string const mode = utf8(arguments[1]);
    std::string const identifier = utf8(arguments[2]);
    if (mode == "later")
        return later(identifier);
    if (mode == "race" && count >= 4)
        return race(identifier, static_cast<DWORD>(std::wcstoul(arguments[3], nullptr, 10)));
    if (mode == "raw" && count >= 5) {
        std::string const hex = utf8(arguments[4]);
        DWORD const claimed = count >= 6 ? static_cast<DWORD>(std::wcstoul(arguments[5], nullptr, 10))
                                         : static_cast<DWORD>(hex.size() / 2);
        return raw(identifier, std::wcstoul(arguments[3], nullptr, 10), hex, claimed);
    }
    return 2;
}
