#pragma once

#include "base/result.hpp"
#include "framework/win/com_win.hpp"

#include <WebView2.h>
#include <string>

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

}
