#include "framework/win/page_events_win.hpp"

#include "framework/win/com_win.hpp"
#include "framework/win/web_message_win.hpp"
#include "framework/win/web_view_win.hpp"

#include <memory>
#include <string>
#include <utility>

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

namespace orvane::win {

namespace {

using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
    &IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
    &IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler, &IID_ICoreWebView2WebMessageReceivedEventHandler,
    ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using DownloadStarting = Handler<ICoreWebView2DownloadStartingEventHandler, &IID_ICoreWebView2DownloadStartingEventHandler,
    ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>;
using ContentLoading = Handler<ICoreWebView2ContentLoadingEventHandler, &IID_ICoreWebView2ContentLoadingEventHandler,
    ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using NavigationCompleted = Handler<ICoreWebView2NavigationCompletedEventHandler,
    &IID_ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, &IID_ICoreWebView2ProcessFailedEventHandler,
    ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using BrowserProcessExited = Handler<ICoreWebView2BrowserProcessExitedEventHandler,
    &IID_ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
    ICoreWebView2BrowserProcessExitedEventArgs*>;
using AcceleratorKeyPressed = Handler<ICoreWebView2AcceleratorKeyPressedEventHandler,
    &IID_ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
    ICoreWebView2AcceleratorKeyPressedEventArgs*>;

Result<> check(HRESULT result, char const* call)
{
    if (FAILED(result))
        return tl::unexpected(hresult_error(call, result));
    return {};
}

// NavigationStarting is the main frame's own event.
HRESULT navigation_starting(WebViewState& state, ICoreWebView2NavigationStartingEventArgs* arguments)
{
    if (!state.description.decide_navigation)
        return S_OK;
    wchar_t* uri = nullptr;
    if (FAILED(arguments->get_Uri(&uri)))
        return S_OK;
    std::string address = take_co_string(uri);
    if (state.is_substitute_navigation(address))
        return S_OK;
    NavigationInitiator initiator;
    BOOL user = FALSE;
    initiator.user_gesture = SUCCEEDED(arguments->get_IsUserInitiated(&user)) && user;
    state.downloads.navigation_starting(address, initiator.user_gesture);
    if (!state.description.decide_navigation(address, initiator)) {
        arguments->put_Cancel(TRUE);
        return S_OK;
    }
    UINT64 id = 0;
    arguments->get_NavigationId(&id);
    state.navigation_allowed(id, std::move(address));
    return S_OK;
}

}

Result<> install_navigation_events(WebViewState& state)
{
    std::weak_ptr<WebViewState> const weak = state.weak_from_this();
    EventRegistrationToken token {};
    auto const starting = adopt(NavigationStarting::make([weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* arguments) {
        auto state = weak.lock();
        return state && arguments ? navigation_starting(*state, arguments) : S_OK;
    }));
    if (auto added = check(state.webview->add_NavigationStarting(starting.Get(), &token), "ICoreWebView2::add_NavigationStarting"); !added)
        return added;
    auto const new_window = adopt(NewWindowRequested::make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* arguments) {
        if (arguments)
            arguments->put_Handled(TRUE);
        return S_OK;
    }));
    return check(state.webview->add_NewWindowRequested(new_window.Get(), &token), "ICoreWebView2::add_NewWindowRequested");
}

Result<> install_document_events(WebViewState& state)
{
    std::weak_ptr<WebViewState> const weak = state.weak_from_this();
    EventRegistrationToken token {};
    // ContentLoading comes once the main frame committed a new document,
    // before any of its scripts run; a fragment or history-state change
    // keeps the document and raises none.
    auto const loading = adopt(ContentLoading::make([weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        auto state = weak.lock();
        if (state && state->adapter && state->description.on_document_replaced)
            state->description.on_document_replaced(*state->adapter);
        return S_OK;
    }));
    if (auto added = check(state.webview->add_ContentLoading(loading.Get(), &token), "ICoreWebView2::add_ContentLoading"); !added)
        return added;
    // Without a handler the engine would save every download on its own,
    // whoever started it. A runtime without the event has no downloads to
    // decide.
    if (auto downloading = query<ICoreWebView2_4>(state.webview.Get(), IID_ICoreWebView2_4)) {
        auto const starting = adopt(DownloadStarting::make([weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* arguments) {
            auto state = weak.lock();
            if (!state || !state->webview) {
                if (arguments)
                    arguments->put_Cancel(TRUE);
                return S_OK;
            }
            state->downloads.download_starting(arguments, state->source(), state->description, state->window);
            return S_OK;
        }));
        if (auto added = check(downloading->add_DownloadStarting(starting.Get(), &token), "ICoreWebView2_4::add_DownloadStarting"); !added)
            return added;
    }
    // WebView2 gives a web view one message channel: it is the only
    // message handler's.
    if (state.description.message_handlers.size() != 1)
        return {};
    auto const received = adopt(MessageReceived::make([weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* arguments) {
        auto state = weak.lock();
        if (!state)
            return S_OK;
        if (auto message = read_web_message(arguments, *state->pages, state->description.label))
            state->description.message_handlers.begin()->second(std::move(*message));
        return S_OK;
    }));
    return check(state.webview->add_WebMessageReceived(received.Get(), &token), "ICoreWebView2::add_WebMessageReceived");
}

Result<> install_page_events(WebViewState& state)
{
    std::weak_ptr<WebViewState> const weak = state.weak_from_this();
    EventRegistrationToken token {};
    auto const completed = adopt(NavigationCompleted::make([weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* arguments) {
        if (auto state = weak.lock(); state && arguments)
            state->navigation_completed(arguments);
        return S_OK;
    }));
    if (auto added = check(state.webview->add_NavigationCompleted(completed.Get(), &token), "ICoreWebView2::add_NavigationCompleted"); !added)
        return added;
    auto const failed = adopt(ProcessFailed::make([weak](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* arguments) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind {};
        // Only the current web view's failures count: a late one from a
        // web view already given up is no news.
        auto state = weak.lock();
        if (!state || !sender || sender != state->webview.Get())
            return S_OK;
        if (arguments && SUCCEEDED(arguments->get_ProcessFailedKind(&kind)))
            state->process_failed(kind);
        return S_OK;
    }));
    if (auto added = check(state.webview->add_ProcessFailed(failed.Get(), &token), "ICoreWebView2::add_ProcessFailed"); !added)
        return added;
    // F5 and Ctrl+R, seen before the page; handled only when the
    // reload-key handler takes them, otherwise they reach the page.
    auto const keys = adopt(AcceleratorKeyPressed::make([weak](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* arguments) {
        if (auto state = weak.lock(); state && arguments && state->reload_key(arguments))
            arguments->put_Handled(TRUE);
        return S_OK;
    }));
    return check(state.controller->add_AcceleratorKeyPressed(keys.Get(), &token), "ICoreWebView2Controller::add_AcceleratorKeyPressed");
}

Result<> watch_browser_process(WebViewState& state)
{
    auto const exits = query<ICoreWebView2Environment5>(state.environment.Get(), IID_ICoreWebView2Environment5);
    if (!exits)
        return {};
    EventRegistrationToken token {};
    auto const exited = adopt(BrowserProcessExited::make(
        [weak = state.weak_from_this()](ICoreWebView2Environment* sender, ICoreWebView2BrowserProcessExitedEventArgs*) {
            // Only the environment of the web view that failed counts.
            if (auto state = weak.lock(); state && sender && sender == state->environment.Get())
                state->browser_exited();
            return S_OK;
        }));
    return check(exits->add_BrowserProcessExited(exited.Get(), &token), "ICoreWebView2Environment5::add_BrowserProcessExited");
}

}
