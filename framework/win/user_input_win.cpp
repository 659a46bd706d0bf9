#include "framework/win/user_input_win.hpp"

namespace orvane::win {

namespace {

// HID usage page and usages of the generic desktop controls.
constexpr USHORT generic_desktop_page = 0x01;
constexpr USHORT mouse_usage = 0x02;
constexpr USHORT keyboard_usage = 0x06;

constexpr USHORT button_down_flags = RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_RIGHT_BUTTON_DOWN | RI_MOUSE_MIDDLE_BUTTON_DOWN
    | RI_MOUSE_BUTTON_4_DOWN | RI_MOUSE_BUTTON_5_DOWN;

// The virtual-key code the keyboard driver gives the escape scan codes
// that come before some keys' own; no key of the user's.
constexpr USHORT fake_key = 0xFF;

}

bool watch_user_input(HWND window)
{
    RAWINPUTDEVICE devices[2] {};
    devices[0].usUsagePage = generic_desktop_page;
    devices[0].usUsage = mouse_usage;
    devices[0].hwndTarget = window;
    devices[1].usUsagePage = generic_desktop_page;
    devices[1].usUsage = keyboard_usage;
    devices[1].hwndTarget = window;
    return RegisterRawInputDevices(devices, 2, sizeof devices[0]) != FALSE;
}

bool is_user_press(WPARAM wparam, LPARAM lparam)
{
    if (GET_RAWINPUT_CODE_WPARAM(wparam) != RIM_INPUT)
        return false;
    RAWINPUT input {};
    UINT size = sizeof input;
    UINT const read = GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT, &input, &size, sizeof input.header);
    if (read == static_cast<UINT>(-1) || read < sizeof input.header)
        return false;
    switch (input.header.dwType) {
    case RIM_TYPEMOUSE:
        return (input.data.mouse.usButtonFlags & button_down_flags) != 0;
    case RIM_TYPEKEYBOARD:
        return !(input.data.keyboard.Flags & RI_KEY_BREAK) && input.data.keyboard.VKey != fake_key;
    default:
        return false;
    }
}

}
