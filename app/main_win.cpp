#include "app/command_line.hpp"
#include "app/startup.hpp"
#include "base/handle_win.hpp"
#include "base/wide_win.hpp"
#include "notify/delivery.hpp"
#include "notify/delivery_win.hpp"

#include <orvane/build_config.hpp>
#include <windows.h>

#include <shobjidl.h>
#include <string>
#include <string_view>
#include <vector>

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

// The program's arguments (without its name), as UTF-8.
std::vector<std::string> command_line_arguments()
{
    std::vector<std::string> arguments = orvane::process_arguments();
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

// A windowed program has no console of its own: the text goes to the
// standard output it was given (a pipe or a file), else to the console of
// the program that started it, if any.
bool print(std::string const& text)
{
    // The standard handle is the process's: only a console opened here is
    // closed here.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    orvane::UniqueHandle opened;
    if (!orvane::KernelHandleTraits::is_valid(out) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        opened.reset(CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        out = opened.get();
    }
    if (!orvane::KernelHandleTraits::is_valid(out))
        return false;
    DWORD written = 0;
    return WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

}

// A windowed program: no console. The command line is read as UTF-16 by the
// single-instance guard when it needs it; beyond --version and --help the
// shell takes no options.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    std::vector<std::string> const arguments = command_line_arguments();
    std::vector<std::string_view> const views(arguments.begin(), arguments.end());
    if (auto const status = orvane::answer_command_line(views, print))
        return *status;
    take_application_identity();
    orvane::run_shell();
    return 0;
}
