// Asks the top-level window of a given class, in another process, to take an
// outer size, as a user dragging its border would, and prints the client
// size it ended with: "client <width> <height>". Exits 2 when no such window
// exists.
//   window_probe <class name> <width> <height>

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fputs("usage: window_probe <class name> <width> <height>\n", stderr);
        return 1;
    }
    HWND const window = FindWindowW(argv[1], nullptr);
    if (!window) {
        std::fputs("no such window\n", stderr);
        return 2;
    }
    int const width = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    int const height = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client {};
    GetClientRect(window, &client);
    std::printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
    return 0;
}
