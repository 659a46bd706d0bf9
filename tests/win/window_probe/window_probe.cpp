// Acts on the top-level window of a given class, in another process, as the
// user or the system would, and prints what it saw. Exits 2 when no such
// window exists.
//   window_probe <class name> <width> <height>
//       takes that outer size, as a user dragging its border would, and
//       prints "client <width> <height>";
//   window_probe <class name> away-and-back
//       brings a window of its own to the front, then the target window back
//       (as Alt+Tab would), then minimises and restores it; prints
//       "foreground <0|1>" after each return of the target;
//   window_probe <class name> press-elsewhere
//       brings a window of its own to the front and prints "away <0|1>",
//       waits (a minute at most) until a mouse button and a key have been
//       pressed in it, prints "pressed <0|1>", then brings the target window
//       back and prints "foreground <0|1>";
//   window_probe <class name> take-front
//       brings a window of its own to the front and prints "away <0|1>",
//       then waits (a minute at most) until the user brings the target
//       window back and prints "foreground <0|1>";
//   window_probe <class name> end-session
//       sends what Windows sends at log-off (WM_QUERYENDSESSION, then
//       WM_ENDSESSION) and prints "query <answer>";
//   window_probe <class name> close
//       posts WM_CLOSE, as a click on the window's close button does.

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// Runs this thread's messages for a while, so that activation settles.
void settle(DWORD ms)
{
    DWORD const start = GetTickCount();
    while (GetTickCount() - start < ms) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Waits until `window` is in front; whether it came there.
bool wait_foreground(HWND window)
{
    for (int i = 0; i < 100 && GetForegroundWindow() != window; ++i)
        settle(50);
    return GetForegroundWindow() == window;
}

int away_and_back(HWND target)
{
    WNDCLASSW cls {};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"OrvaneFocusProbe";
    RegisterClassW(&cls);
    HWND const own = CreateWindowExW(0, cls.lpszClassName, L"probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
        nullptr, nullptr, cls.hInstance, nullptr);
    if (!own)
        return 1;
    SetForegroundWindow(own);
    std::printf("away %d\n", wait_foreground(own) ? 1 : 0);
    SetForegroundWindow(target);
    std::printf("foreground %d\n", wait_foreground(target) ? 1 : 0);
    std::fflush(stdout);
    settle(500);
    ShowWindow(target, SW_MINIMIZE);
    settle(500);
    ShowWindow(target, SW_RESTORE);
    SetForegroundWindow(target);
    std::printf("foreground %d\n", wait_foreground(target) ? 1 : 0);
    settle(500);
    DestroyWindow(own);
    return 0;
}

// The presses the window of press_elsewhere has seen.
bool button_pressed = false;
bool key_pressed = false;

LRESULT CALLBACK pressed_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN)
        button_pressed = true;
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
        key_pressed = true;
    return DefWindowProcW(window, message, wparam, lparam);
}

// A window of this program's own, in front; null if it could not be made.
HWND own_window_in_front()
{
    WNDCLASSW cls {};
    cls.lpfnWndProc = pressed_procedure;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"OrvanePressProbe";
    RegisterClassW(&cls);
    HWND const own = CreateWindowExW(0, cls.lpszClassName, L"press probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
        200, nullptr, nullptr, cls.hInstance, nullptr);
    if (!own)
        return nullptr;
    SetForegroundWindow(own);
    std::printf("away %d\n", wait_foreground(own) ? 1 : 0);
    std::fflush(stdout);
    return own;
}

int take_front(HWND target)
{
    HWND const own = own_window_in_front();
    if (!own)
        return 1;
    for (int i = 0; i < 1200 && GetForegroundWindow() != target; ++i)
        settle(50);
    std::printf("foreground %d\n", GetForegroundWindow() == target ? 1 : 0);
    std::fflush(stdout);
    DestroyWindow(own);
    return 0;
}

int press_elsewhere(HWND target)
{
    HWND const own = own_window_in_front();
    if (!own)
        return 1;
    for (int i = 0; i < 1200 && !(button_pressed && key_pressed); ++i)
        settle(50);
    std::printf("pressed %d\n", button_pressed && key_pressed ? 1 : 0);
    SetForegroundWindow(target);
    std::printf("foreground %d\n", wait_foreground(target) ? 1 : 0);
    std::fflush(stdout);
    DestroyWindow(own);
    return 0;
}

}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 && argc != 4) {
        std::fputs("usage: window_probe <class name> (<width> <height> | away-and-back | take-front | press-elsewhere | end-session | close)\n", stderr);
        return 1;
    }
    HWND const window = FindWindowW(argv[1], nullptr);
    if (!window) {
        std::fputs("no such window\n", stderr);
        return 2;
    }
    if (argc == 3) {
        if (std::wcscmp(argv[2], L"away-and-back") == 0)
            return away_and_back(window);
        if (std::wcscmp(argv[2], L"take-front") == 0)
            return take_front(window);
        if (std::wcscmp(argv[2], L"press-elsewhere") == 0)
            return press_elsewhere(window);
        if (std::wcscmp(argv[2], L"end-session") == 0) {
            LRESULT const answer = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            std::printf("query %d\n", answer ? 1 : 0);
            std::fflush(stdout);
            SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, nullptr);
            return 0;
        }
        if (std::wcscmp(argv[2], L"close") == 0)
            return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
        return 1;
    }
    int const width = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    int const height = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client {};
    GetClientRect(window, &client);
    std::printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
    return 0;
}
