#pragma once

#include "base/result.hpp"
#include "framework/win/com_win.hpp"

#include <WebView2.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvane::win {

// The engine's launch arguments: three engine features off, and media may
// play without a user gesture.
inline constexpr wchar_t engine_launch_arguments[]
    = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

// The runtime version this build was made against, which the loader asks the
// options for.
inline constexpr wchar_t target_runtime_version[] = L"144.0.3719.77";

// The file WebView2 ships its loader in; the program carries it beside
// itself.
inline constexpr wchar_t loader_file_name[] = L"WebView2Loader.dll";

// WebView2Loader.dll, loaded by name from the program's own folder (never
// from the current folder or the search path) with the two entry points the
// shell uses.
class WebView2Loader {
public:
    static Result<WebView2Loader> load();

    // The installed runtime's version; an error when no runtime is installed.
    Result<std::string> runtime_version() const;

    HRESULT create_environment(wchar_t const* user_data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

private:
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

    UniqueModule m_module;
    CreateEnvironment m_create = nullptr;
    GetVersion m_version = nullptr;
};

// The environment options the shell hands to the loader: the launch
// arguments and the target version; everything else the engine's default.
Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

// How long building a web view waits for WebView2 to answer one
// asynchronous step before it gives up on the engine: making the environment
// or the controller (a cold start of the engine's processes), and confirming
// one page script.
inline constexpr DWORD engine_start_limit_ms = 60 * 1000;
inline constexpr DWORD script_confirm_limit_ms = 20 * 1000;

// Whether the one who asked still waits for an answer (its window is open).
using KeepWaiting = std::function<bool()>;

// Runs the message loop until `done` holds, for the asynchronous steps of
// building a web view that start-up must wait for. A quit message ends the
// wait (and is posted again for the outer loop), as does an engine that
// stays silent longer than `limit_ms`.
Result<> pump_until(std::function<bool()> const& done, char const* step, DWORD limit_ms);

// The asynchronous steps of building a web view, each waited for with
// pump_until. A step whose caller stopped waiting (`keep_waiting` false)
// gives what had come by then, which may be nothing, and no error.
Result<Microsoft::WRL::ComPtr<ICoreWebView2Environment>> create_environment(WebView2Loader const& loader,
    std::filesystem::path const& profile, KeepWaiting const& keep_waiting);
Result<Microsoft::WRL::ComPtr<ICoreWebView2Controller>> create_controller(ICoreWebView2Environment* environment,
    HWND window, KeepWaiting const& keep_waiting);

// The shell's engine settings: no developer tools, zoom, status bar,
// pinch zoom, swipe navigation or external drops; scripts and autofill on.
// Settings a runtime does not have are left alone.
Result<> apply_settings(ICoreWebView2* webview, ICoreWebView2Controller* controller);

// Adds the page scripts one at a time, in order, each confirmed before the
// next.
Result<> add_scripts(ICoreWebView2* webview, std::vector<std::wstring> const& scripts, KeepWaiting const& keep_waiting);

}
