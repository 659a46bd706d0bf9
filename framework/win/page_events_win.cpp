/*
 * Sorts what WebView2 or the keyboard reports into the shell's cases; the functions keep no state
 * and act on nothing, so reloading or rebuilding is left to the caller.
 */
#include "framework/win/page_events_win.hpp"

namespace orvane::win {

ProcessFailureAction process_failure_action(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
{
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        return ProcessFailureAction::ReloadPage;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        return ProcessFailureAction::RecreateWebView;
    // Kinds not named above, including values a newer runtime may add, leave the page alone.
    default:
        return ProcessFailureAction::Nothing;
    }
}

bool is_network_error(COREWEBVIEW2_WEB_ERROR_STATUS status)
{
    switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
        return true;
    default:
        return false;
    }
}

bool is_reload_key(unsigned virtual_key, bool control, bool shift, bool alt)
{
    if (alt || shift)
        return false;
    // Ctrl+F5 ends here with false and never reaches the test for R.
    if (virtual_key == VK_F5)
        return !control;
    // Virtual-key codes of letters are their capitals, so 'R' matches whatever the Caps Lock
    // state.
    return virtual_key == 'R' && control;
}

}
