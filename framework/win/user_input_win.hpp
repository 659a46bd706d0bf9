#pragma once

#include <windows.h>

namespace orvane::win {

// The user's own presses, as the desktop's raw input reports them. The page's
// clicks and keys go to the engine's windows, which belong to another
// process, so the shell's window never sees them as its own mouse or key
// messages; raw input reaches the registered window whichever window holds
// the focus, and only while the shell is in front (no background sink).

// Sends the mouse's and the keyboard's raw input (WM_INPUT) to `window`.
// One window of the process receives it: the one that registered last, so a
// window registers each time it is activated.
bool watch_user_input(HWND window);

// Whether a WM_INPUT message reports a press of the user while the window is
// in front: a mouse button going down or a key going down. Pointer movement,
// the wheel, releases and input delivered to a background window do not
// count: none of them is the user asking for something.
bool is_user_press(WPARAM wparam, LPARAM lparam);

}
