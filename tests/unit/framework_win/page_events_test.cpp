/*
 * Tables for three decisions taken from events: what to do when one of the web view's processes
 * fails, which navigation errors count as network trouble, and which key presses reload the page.
 * The functions are called with plain values, so the tests create no window and no web view.
 */
#include "framework/win/page_events_win.hpp"

#include <gtest/gtest.h>

namespace orvane::win {
namespace {

TEST(PageEvents, ProcessFailureActions)
{
    struct Case {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind;
        ProcessFailureAction action;
    };
    // When the browser process exits, the web view is lost with it and has to be made again. A
    // render process that exits or hangs leaves the web view in place, so loading the page again
    // is enough. Failures of the remaining kinds, and kinds without a name here, call for no
    // action.
    Case const cases[] = {
        { COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, ProcessFailureAction::RecreateWebView },
        { COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, ProcessFailureAction::ReloadPage },
        { COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, ProcessFailureAction::ReloadPage },
        { COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, ProcessFailureAction::Nothing },
        { COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, ProcessFailureAction::Nothing },
        { COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, ProcessFailureAction::Nothing },
        // A kind newer than this build.
        { static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(99), ProcessFailureAction::Nothing },
    };
    for (auto const& c : cases)
        EXPECT_EQ(process_failure_action(c.kind), c.action) << c.kind;
}

TEST(PageEvents, NetworkErrors)
{
    // Failures to find the server, to reach it or to keep the connection to it.
    for (auto status : { COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
             COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET,
             COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED,
             COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE })
        EXPECT_TRUE(is_network_error(status)) << status;
    // Certificate, redirect, sign-in and invalid response errors arise after a server has been
    // reached, and a cancelled operation is no fault of the network. The unknown and unexpected
    // codes do not count either.
    for (auto status : { COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED,
             COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED,
             COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE,
             COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR,
             COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED })
        EXPECT_FALSE(is_network_error(status)) << status;
}

TEST(PageEvents, ReloadKeys)
{
    struct Case {
        unsigned key;
        bool control, shift, alt;
        bool reload;
    };
    // Modifiers must match exactly: F5 with none of them, R with Ctrl alone. The virtual key code
    // of a letter is its capital in ASCII, so 'R' names the key whether or not Shift is held.
    Case const cases[] = {
        { VK_F5, false, false, false, true },
        { 'R', true, false, false, true },
        { 'R', false, false, false, false },  // typing an R
        { VK_F5, true, false, false, false },
        { VK_F5, false, true, false, false },
        { 'R', true, true, false, false },
        { 'R', true, false, true, false },    // AltGr reads as Ctrl+Alt
        { VK_F4, false, false, false, false },
        { 'T', true, false, false, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_reload_key(c.key, c.control, c.shift, c.alt), c.reload)
            << c.key << " ctrl " << c.control << " shift " << c.shift << " alt " << c.alt;
}

}
}
