#pragma once

#include "app/single_instance.hpp"

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orvane {

// The session-wide objects of the guard, named after the application
// identifier.
struct InstanceNames {
    std::wstring mutex;          // identifier + "-sim"
    std::wstring window_class;   // identifier + "-sic"
    std::wstring window_title;   // identifier + "-siw"
};
InstanceNames instance_names(std::string_view identifier);

// The guard's message window: extended style WS_EX_NOACTIVATE |
// WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW, then style WS_POPUP |
// WS_VISIBLE at no size, so nothing shows and nothing takes the focus.
inline constexpr DWORD instance_window_ex_style = 0x080800A0;
inline constexpr DWORD instance_window_style = 0x90000000;

// A later instance looks for the window this many times, this far apart.
inline constexpr int instance_window_lookups = 40;
inline constexpr DWORD instance_window_lookup_interval_ms = 25;
// How long a later instance waits for the first one to take its message.
inline constexpr UINT instance_send_timeout_ms = 10'000;

// The named mutex, the hidden message window and WM_COPYDATA (kind 1543
// sent, 1542 and 1543 read). Main thread only; the first instance's
// messages arrive through the thread's message loop.
std::unique_ptr<InstanceChannel> make_window_channel(std::string_view identifier);

// Whether the process owning `window` runs as this process's user in this
// process's session: the only peers a later instance talks to.
bool window_belongs_to_this_user(HWND window);

// Decodes one WM_COPYDATA a message window received; nothing for another
// kind, a payload over the bound, or data missing.
std::optional<SecondInstanceMessage> read_copy_data(COPYDATASTRUCT const& data);

}
