/*
 * Loads the WebView2 loader DLL at run time, looks up its two entry points by name and builds the
 * options object that environment creation takes. WebView2Loader::load() has to come first, since
 * the other loader methods call through the pointers it fills in, and those point into the module
 * held beside them. Strings handed to the engine are copied into COM task memory.
 */
#include "framework/win/webview2_win.hpp"

#include "base/com_object_win.hpp"

#include <cwchar>
#include <objbase.h>

namespace orvane::win {

namespace {

template<typename Function>
Function resolve(HMODULE module, char const* name)
{
    // A missing export comes back as null, which load() checks for both names before it returns a
    // loader.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The caller owns the copy and frees it with CoTaskMemFree. On failure `*out` is left untouched.
HRESULT copy_co_string(std::wstring const& text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    // The extra unit holds the terminator: with two-byte wchar_t, a text of 4 units takes 10
    // bytes, and an empty one still takes 2.
    std::size_t const bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (!copy)
        return E_OUTOFMEMORY;
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
    return S_OK;
}

class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, &IID_ICoreWebView2EnvironmentOptions> {
public:
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override
    {
        return copy_co_string(m_arguments, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override
    {
        // A null value clears the setting, because a std::wstring cannot be assigned from a null
        // pointer.
        m_arguments = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_co_string(m_language, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override
    {
        m_language = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override
    {
        return copy_co_string(m_target_version, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override
    {
        m_target_version = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override
    {
        if (!allow)
            return E_POINTER;
        *allow = m_single_sign_on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override
    {
        m_single_sign_on = allow;
        return S_OK;
    }

private:
    // These initial values are what the engine reads through the getters unless a setter replaces
    // them first.
    std::wstring m_arguments = engine_launch_arguments;
    std::wstring m_language;
    std::wstring m_target_version = target_runtime_version;
    BOOL m_single_sign_on = FALSE;
};

}

Result<WebView2Loader> WebView2Loader::load()
{
    WebView2Loader loader;
    // Only the application's own folder is searched, so a copy in the current directory or on PATH
    // is not picked up.
    loader.m_module.reset(LoadLibraryExW(loader_file_name, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR));
    if (!loader.m_module)
        return make_error("LoadLibraryExW(WebView2Loader.dll) failed: " + hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    loader.m_create = resolve<CreateEnvironment>(loader.m_module.get(), "CreateCoreWebView2EnvironmentWithOptions");
    loader.m_version = resolve<GetVersion>(loader.m_module.get(), "GetAvailableCoreWebView2BrowserVersionString");
    if (!loader.m_create || !loader.m_version)
        return make_error("WebView2Loader.dll lacks its entry points");
    return loader;
}

Result<std::string> WebView2Loader::runtime_version() const
{
    wchar_t* version = nullptr;
    HRESULT const result = m_version(nullptr, &version);
    std::string text = take_co_string(version);
    if (FAILED(result))
        return tl::unexpected(hresult_error("GetAvailableCoreWebView2BrowserVersionString", result));
    // Covers a call that succeeds without giving a version.
    if (text.empty())
        return make_error("no WebView2 runtime is installed");
    return text;
}

HRESULT WebView2Loader::create_environment(wchar_t const* user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const
{
    // The null browser folder selects the installed runtime, the same choice runtime_version()
    // makes. Success here means only that creation has started; the environment arrives through
    // `handler`.
    return m_create(nullptr, user_data_folder, options, handler);
}

Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options()
{
    return adopt<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions());
}

}
