#pragma once

#include "window/opener.hpp"

#include <windows.h>

#include <shellapi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// What the shell's execute service is asked to do; the fields not named
// here are zero or empty.
struct LaunchRecord {
    std::optional<std::wstring> verb;
    std::wstring file;
    std::optional<std::wstring> parameters;
    std::optional<std::wstring> class_name;

    bool operator==(LaunchRecord const&) const = default;
};

// The desktop's default handler for an address or a path.
LaunchRecord default_handler_record(std::wstring target);
// An existing folder that the shell could not show with its item selected.
LaunchRecord folder_fallback_record(std::wstring target);
// A named program with the target as its one argument.
LaunchRecord named_program_record(std::wstring program, std::wstring const& target);

// The target as one command-line argument: quoted, with quotes and the
// backslashes before them escaped, the way CommandLineToArgvW and the C
// runtime read arguments back, so no part of it becomes another argument.
std::wstring quote_argument(std::wstring_view argument);

// The execute-information record for ShellExecuteExW (112 bytes on 64-bit
// Windows): size, show-normal, the record's texts and no error UI (a target
// without a handler fails silently instead of showing the shell's modal
// dialog); no owner, directory or process handle, so the call does not wait
// for the handler.
// The texts point into `record`, which must outlive the result.
SHELLEXECUTEINFOW execute_information(LaunchRecord const& record);

// Whether file attributes name a folder that is not a link of any kind.
bool is_plain_folder(DWORD attributes);

// What open_folder_and_select answers when a path has no item list.
inline constexpr HRESULT no_item_list = static_cast<HRESULT>(0x800700A1);   // ERROR_BAD_PATHNAME

// The shell services behind the opener; tests replace them.
struct ShellServices {
    // ShellExecuteExW.
    std::function<BOOL(SHELLEXECUTEINFOW&)> execute;
    // Shows the item `path` selected in a window of `folder` (both
    // absolute): ILCreateFromPathW and SHOpenFolderAndSelectItems.
    std::function<HRESULT(std::wstring const& folder, std::wstring const& item)> open_folder_and_select;
};
ShellServices system_shell_services();

// The desktop opener through the Windows shell: ShellExecuteExW with the
// launch record, open-folder-and-select for folders and reveals. No command
// interpreter is ever involved.
std::unique_ptr<DesktopLauncher> make_shell_launcher(ShellServices services = system_shell_services());

}
