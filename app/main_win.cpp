#include "app/startup.hpp"

#include <windows.h>

// A windowed program: no console. The command line is read as UTF-16 by the
// single-instance guard when it needs it; the shell takes no options.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    orvane::run_shell();
    return 0;
}
