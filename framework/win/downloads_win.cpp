#include "framework/win/downloads_win.hpp"

#include "base/wide_win.hpp"
#include "framework/download_file.hpp"

#include <filesystem>
#include <system_error>

namespace orvane::win {

using Microsoft::WRL::ComPtr;

namespace {

using StateChanged = Handler<ICoreWebView2StateChangedEventHandler, &IID_ICoreWebView2StateChangedEventHandler,
    ICoreWebView2DownloadOperation*, IUnknown*>;

std::filesystem::path engine_file_path(ICoreWebView2DownloadStartingEventArgs* arguments)
{
    UniqueCoTaskString path;
    if (FAILED(arguments->get_ResultFilePath(path.put())) || !path)
        return {};
    return std::filesystem::path(path.get());
}

std::string utf8_name(std::filesystem::path const& path)
{
    return from_wide(path.filename().wstring());
}

// The user's last press in `window`, while it is still in front. The
// press comes from the window's raw input, which the desktop delivers only
// while the window is in front and which no page script can make; the
// desktop's last input time would also count the pointer merely moving
// over, or past, the window.
std::optional<GestureRecord::Clock::time_point> press_in_front(HWND window,
    std::optional<GestureRecord::Clock::time_point> last_press)
{
    if (!window || GetForegroundWindow() != window)
        return std::nullopt;
    return last_press;
}

}

void DownloadGate::navigation_starting(std::string uri, bool user_gesture)
{
    m_gestures.navigation(std::move(uri), user_gesture);
}

void DownloadGate::download_starting(ICoreWebView2DownloadStartingEventArgs* arguments, std::string const& document,
    WebViewSpec const& description, HWND window)
{
    if (!arguments)
        return;
    ComPtr<ICoreWebView2DownloadOperation> operation;
    wchar_t* raw_uri = nullptr;
    if (FAILED(arguments->get_DownloadOperation(&operation)) || !operation || FAILED(operation->get_Uri(&raw_uri))) {
        arguments->put_Cancel(TRUE);
        return;
    }
    DownloadRequest request;
    request.uri = take_co_string(raw_uri);
    request.initiator = document;
    request.user_gesture = m_gestures.download_has_gesture(request.uri, press_in_front(window, m_last_press));
    if (request.uri.empty() || !description.decide_download || description.download_folder.empty()
        || !description.decide_download(request)) {
        arguments->put_Cancel(TRUE);
        return;
    }

    auto const path = free_download_path(description.download_folder, download_file_name(utf8_name(engine_file_path(arguments))),
        [](std::filesystem::path const& candidate) {
            std::error_code error;
            return std::filesystem::exists(candidate, error);
        });
    if (FAILED(arguments->put_ResultFilePath(path.wstring().c_str()))) {
        arguments->put_Cancel(TRUE);
        return;
    }
    // The shell tells the user where it went when it ends.
    arguments->put_Handled(TRUE);
    auto const watch = adopt(StateChanged::make(
        [done = description.on_download_done, path, reported = false](ICoreWebView2DownloadOperation* sender, IUnknown*) mutable {
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            if (reported || !sender || FAILED(sender->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
                return S_OK;
            reported = true;
            if (done)
                done(DownloadOutcome { state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, path });
            return S_OK;
        }));
    EventRegistrationToken token {};
    operation->add_StateChanged(watch.Get(), &token);
}

}
