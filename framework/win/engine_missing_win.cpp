#include "framework/win/engine_missing_win.hpp"

#include "framework/win/com_win.hpp"

#include <cwchar>
#include <shellapi.h>

namespace orvane::win {

TASKDIALOGCONFIG engine_missing_dialog()
{
    TASKDIALOGCONFIG config {};
    config.cbSize = sizeof config;
    config.hwndParent = nullptr;
    config.hInstance = nullptr;
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = engine_missing_title;
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszMainInstruction = nullptr;
    config.pszContent = engine_missing_content;
    config.pfCallback = engine_missing_callback;
    config.lpCallbackData = 0;
    config.cxWidth = 0;
    return config;
}

HRESULT CALLBACK engine_missing_callback(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) noexcept
{
    if (notification != TDN_HYPERLINK_CLICKED)
        return S_OK;
    // The dialog's own content holds one link; anything else is not opened.
    auto const* address = reinterpret_cast<wchar_t const*>(lparam);
    if (address && std::wcscmp(address, runtime_download_address) == 0)
        ShellExecuteW(nullptr, nullptr, address, nullptr, nullptr, SW_SHOWNORMAL);
    return S_OK;
}

void show_engine_missing_dialog() noexcept
{
    // Task dialogs exist in Common Controls 6, which the program's manifest
    // asks for; resolved at run time so a system without it skips the
    // dialog instead of refusing to start the program.
    UniqueModule controls(LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!controls)
        return;
    using TaskDialogIndirectFunction = HRESULT(WINAPI*)(TASKDIALOGCONFIG const*, int*, int*, BOOL*);
    auto const show = reinterpret_cast<TaskDialogIndirectFunction>(
        reinterpret_cast<void*>(GetProcAddress(controls.get(), "TaskDialogIndirect")));
    if (!show)
        return;
    TASKDIALOGCONFIG const config = engine_missing_dialog();
    int button = 0;
    show(&config, &button, nullptr, nullptr);
}

}
