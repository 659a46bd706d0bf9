#include "app/startup.hpp"
#include "base/wide_win.hpp"
#include "notify/delivery.hpp"
#include "notify/delivery_win.hpp"

#include <orvane/build_config.hpp>
#include <windows.h>

#include <shobjidl.h>

namespace {

// The process takes the identity its toasts and its Start-menu shortcut
// carry, before any window is shown, so that its taskbar button groups with
// the pinned shortcut however it was started. A development build run from
// its build folder keeps the system's choice, as its toasts use the
// development identity.
void take_application_identity()
{
    auto const executable = orvane::notify::current_executable_path();
    if (!executable)
        return;
    auto const identity = orvane::notify::application_user_model_id(
        orvane::from_wide(executable->parent_path().wstring()), std::string(orvane::build::identifier));
    if (identity)
        SetCurrentProcessExplicitAppUserModelID(orvane::to_wide(*identity).c_str());
}

}

// A windowed program: no console. The command line is read as UTF-16 by the
// single-instance guard when it needs it; the shell takes no options.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    take_application_identity();
    orvane::run_shell();
    return 0;
}
