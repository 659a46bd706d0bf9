/*
 * Loads the WebView2 loader library, creates the engine's environment and controller through it,
 * and applies settings and page scripts to the web view. The engine answers creation and script
 * registration later, through completion handlers on the thread's message loop, so each such step
 * stores its outcome in a shared Answer while pump_until dispatches messages. Other code of the
 * thread therefore runs during these waits. A wait that ends because KeepWaiting said no is not an
 * error, so callers must ask that question again before they use the result.
 */
#include "framework/win/webview2_win.hpp"

#include "base/com_object_win.hpp"

#include <cwchar>
#include <memory>
#include <objbase.h>

namespace orvane::win {

namespace {

// Nothing checks that Function matches the exported signature, so the type named by the caller has
// to be right. A missing export gives null, which WebView2Loader::load tests for.
template<typename Function>
Function resolve(HMODULE module, char const* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

HRESULT copy_co_string(std::wstring const& text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    // Room for the terminator as well: a text of 2 characters takes (2 + 1) * 2 = 6 bytes. The
    // copy comes from CoTaskMemAlloc because, by COM convention, the receiver frees it with
    // CoTaskMemFree.
    std::size_t const bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (!copy)
        return E_OUTOFMEMORY;
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
    return S_OK;
}

// The launch options in the form the engine takes them, as a COM object. String getters hand out a
// fresh copy each time, so the receiver never holds a pointer into the members.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, &IID_ICoreWebView2EnvironmentOptions> {
public:
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override
    {
        return copy_co_string(m_arguments, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override
    {
        // A std::wstring must not be assigned a null pointer, so null is stored as an empty text;
        // the other string setters do the same.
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
    // make_environment_options calls no setter, so these initial values are the ones the
    // environment is created with.
    std::wstring m_arguments = engine_launch_arguments;
    std::wstring m_language;
    std::wstring m_target_version = target_runtime_version;
    BOOL m_single_sign_on = FALSE;
};

}

Result<WebView2Loader> WebView2Loader::load()
{
    WebView2Loader loader;
    // This flag limits the search to the folder of the executable; the current directory and PATH
    // are not looked at. The module is kept in the same object as the two function pointers, which
    // are valid only while it stays loaded.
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
    // Taken before the result is checked, so a returned string is handled the same way on success
    // and failure. A successful call with an empty text still counts as no runtime.
    std::string text = take_co_string(version);
    if (FAILED(result))
        return tl::unexpected(hresult_error("GetAvailableCoreWebView2BrowserVersionString", result));
    if (text.empty())
        return make_error("no WebView2 runtime is installed");
    return text;
}

HRESULT WebView2Loader::create_environment(wchar_t const* user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const
{
    // The null first argument selects the installed runtime instead of a fixed folder.
    // runtime_version passes null too, so both speak of the same runtime.
    return m_create(nullptr, user_data_folder, options, handler);
}

Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options()
{
    return adopt<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions());
}

}

namespace orvane::win {

namespace {

using Microsoft::WRL::ComPtr;

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
    &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
    &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
    &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;

// What one asynchronous WebView2 step answered. The completion handler holds
// it as well as the code that waits, so an answer that comes late (after the
// wait gave up) or twice lands in live memory; the first answer counts.
template<typename Object>
struct Answer {
    bool done = false;
    // E_PENDING is itself a failure code, so an answer that was never filled in cannot pass for a
    // success.
    HRESULT result = E_PENDING;
    ComPtr<Object> object;

    void take(HRESULT code, Object* made)
    {
        if (done)
            return;
        done = true;
        result = code;
        // The assignment adds a reference of its own, which keeps the object alive after the
        // engine's callback has returned.
        object = made;
    }
};

Result<> check(HRESULT result, char const* call)
{
    if (FAILED(result))
        return tl::unexpected(hresult_error(call, result));
    return {};
}

// Starts one asynchronous step that makes an engine object (`start` hands
// the completion handler to the engine) and waits for its answer.
template<typename Object, typename Completed, typename Start>
Result<ComPtr<Object>> await_object(char const* call, Start const& start, KeepWaiting const& keep_waiting)
{
    auto const answer = std::make_shared<Answer<Object>>();
    auto const completed = adopt(Completed::make([answer](HRESULT code, Object* made) {
        answer->take(code, made);
        return S_OK;
    }));
    if (HRESULT const result = start(completed.Get()); FAILED(result))
        return tl::unexpected(hresult_error(call, result));
    if (auto waited = pump_until([&] { return answer->done || !keep_waiting(); }, call, engine_start_limit_ms); !waited)
        return tl::unexpected(waited.error());
    // Given up, not failed: the object is null unless the answer came in the same moment.
    // build_webview checks its window again for this reason, and closes a controller that did
    // arrive.
    if (!keep_waiting())
        return answer->object;
    // A success code without an object is turned into E_POINTER, so past this check the returned
    // object is not null.
    if (FAILED(answer->result) || !answer->object)
        return tl::unexpected(hresult_error(call, FAILED(answer->result) ? answer->result : E_POINTER));
    return answer->object;
}

}

// Runs the thread's message loop until `done` holds, and fails on quit or when limit_ms runs out.
// Dispatched messages can call back into any window code, so callers must not assume their state
// is unchanged afterwards.
Result<> pump_until(std::function<bool()> const& done, char const* step, DWORD limit_ms)
{
    DWORD const start = GetTickCount();
    while (!done()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // PeekMessageW has removed the quit message, so it is posted again for the
                // program's main loop, which would otherwise never end.
                PostQuitMessage(static_cast<int>(message.wParam));
                return make_error(std::string(step) + ": the program is quitting");
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
            // Asked after each message, so that a finished step returns without dispatching the
            // rest of the queue.
            if (done())
                return {};
        }
        // Unsigned subtraction survives the wrap of the tick count: from 0xFFFFFF00 to 0x00000100
        // it gives 0x200, or 512 ms.
        DWORD const waited = GetTickCount() - start;
        if (waited >= limit_ms)
            return make_error(std::string(step) + ": WebView2 did not answer");
        // Sleeps until a message arrives or the time left is over; the check above keeps the
        // subtraction from going below zero. MWMO_INPUTAVAILABLE makes input already in the queue
        // end the sleep too, even if an earlier peek has seen it.
        MsgWaitForMultipleObjectsEx(0, nullptr, limit_ms - waited, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return {};
}

Result<ComPtr<ICoreWebView2Environment>> create_environment(WebView2Loader const& loader,
    std::filesystem::path const& profile, KeepWaiting const& keep_waiting)
{
    // A named local, so the text behind c_str() lives through the whole wait and not just the
    // starting call.
    auto const folder = profile.wstring();
    return await_object<ICoreWebView2Environment, EnvironmentCompleted>("CreateCoreWebView2EnvironmentWithOptions",
        [&](auto* completed) { return loader.create_environment(folder.c_str(), make_environment_options().Get(), completed); },
        keep_waiting);
}

Result<ComPtr<ICoreWebView2Controller>> create_controller(ICoreWebView2Environment* environment, HWND window,
    KeepWaiting const& keep_waiting)
{
    return await_object<ICoreWebView2Controller, ControllerCompleted>("CreateCoreWebView2Controller",
        [&](auto* completed) { return environment->CreateCoreWebView2Controller(window, completed); }, keep_waiting);
}

Result<> apply_settings(ICoreWebView2* webview, ICoreWebView2Controller* controller)
{
    ComPtr<ICoreWebView2Settings> settings;
    if (auto got = check(webview->get_Settings(&settings), "ICoreWebView2::get_Settings"); !got)
        return got;
    // The list is built before the loop looks at it, so all four calls are made even if the first
    // fails; the first failure in this order is the one returned.
    for (auto const& step : {
             check(settings->put_AreDevToolsEnabled(FALSE), "ICoreWebView2Settings::put_AreDevToolsEnabled"),
             check(settings->put_IsZoomControlEnabled(FALSE), "ICoreWebView2Settings::put_IsZoomControlEnabled"),
             check(settings->put_IsStatusBarEnabled(FALSE), "ICoreWebView2Settings::put_IsStatusBarEnabled"),
             check(settings->put_IsScriptEnabled(TRUE), "ICoreWebView2Settings::put_IsScriptEnabled"),
         }) {
        if (!step)
            return step;
    }
    // Newer settings exist on newer runtimes; a runtime without them has no
    // such feature to switch off.
    if (auto autofill = query<ICoreWebView2Settings4>(settings.Get(), IID_ICoreWebView2Settings4)) {
        if (auto set = check(autofill->put_IsGeneralAutofillEnabled(TRUE), "ICoreWebView2Settings4::put_IsGeneralAutofillEnabled"); !set)
            return set;
    }
    // An interface the runtime lacks is passed over, but a setting it has and refuses ends the
    // whole step with an error.
    if (auto pinch = query<ICoreWebView2Settings5>(settings.Get(), IID_ICoreWebView2Settings5)) {
        if (auto set = check(pinch->put_IsPinchZoomEnabled(FALSE), "ICoreWebView2Settings5::put_IsPinchZoomEnabled"); !set)
            return set;
    }
    if (auto swipe = query<ICoreWebView2Settings6>(settings.Get(), IID_ICoreWebView2Settings6)) {
        if (auto set = check(swipe->put_IsSwipeNavigationEnabled(FALSE), "ICoreWebView2Settings6::put_IsSwipeNavigationEnabled"); !set)
            return set;
    }
    // Files dropped from outside never reach the page.
    if (auto drop = query<ICoreWebView2Controller4>(controller, IID_ICoreWebView2Controller4)) {
        if (auto set = check(drop->put_AllowExternalDrop(FALSE), "ICoreWebView2Controller4::put_AllowExternalDrop"); !set)
            return set;
    }
    return {};
}

// The scripts carry the invoke key: each takes effect only in the top-level
// document of a script page.
Result<> add_scripts(ICoreWebView2* webview, std::vector<std::wstring> const& scripts, KeepWaiting const& keep_waiting)
{
    constexpr char const* call = "ICoreWebView2::AddScriptToExecuteOnDocumentCreated";
    // One script at a time, each confirmed before the next is sent. The time limit applies to each
    // script, so three scripts may wait up to three times script_confirm_limit_ms.
    for (auto const& script : scripts) {
        auto const added = std::make_shared<Answer<IUnknown>>();
        auto const completed = adopt(ScriptAdded::make([added](HRESULT code, LPCWSTR) {
            // This step yields no object, only a code, so the null is expected and the result
            // alone is judged below. The script's id is ignored, which leaves no handle for
            // removing it later.
            added->take(code, nullptr);
            return S_OK;
        }));
        HRESULT const result = webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), completed.Get());
        if (FAILED(result))
            return tl::unexpected(hresult_error(call, result));
        if (auto waited = pump_until([&] { return added->done || !keep_waiting(); }, call, script_confirm_limit_ms); !waited)
            return waited;
        // Success here may mean that only some scripts were added, so the caller has to check its
        // window again.
        if (!keep_waiting())
            return {};
        if (FAILED(added->result))
            return tl::unexpected(hresult_error(call, added->result));
    }
    return {};
}

}
