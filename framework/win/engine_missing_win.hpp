#pragma once

#include <windows.h>
#include <commctrl.h>
#include <string_view>

namespace orvane::win {

// The error of a web view creation that found no WebView2 runtime.
inline constexpr std::string_view engine_missing_error = "Could not find the webview runtime, make sure it is installed";

// The runtime's download page, the one address the dialog links to.
inline constexpr wchar_t runtime_download_address[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

inline constexpr wchar_t engine_missing_title[] = L"Error";
inline constexpr wchar_t engine_missing_content[] = L"Could not find the WebView2 Runtime.\n\n"
                                                    L"Make sure it is installed or download it from "
                                                    L"<A href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
                                                    L"https://developer.microsoft.com/microsoft-edge/webview2/</A>\n\n"
                                                    L"You may have it installed on another user account, but it is not "
                                                    L"available for this one.\n";

// The task dialog that tells the user no runtime is installed: no owner,
// title "Error", the error icon, the content above with its link, one OK
// button, closable with Esc or the close box.
TASKDIALOGCONFIG engine_missing_dialog();

// The dialog's callback: a clicked link opens in the default browser and
// the dialog stays open; every notification answers S_OK.
HRESULT CALLBACK engine_missing_callback(HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR) noexcept;

// Shows the dialog on the calling thread and returns when the user has
// dismissed it. A dialog that cannot be shown is skipped.
void show_engine_missing_dialog() noexcept;

}
