#include "framework/win/platform_win.hpp"

#include "base/fatal.hpp"
#include "base/wide_win.hpp"
#include "framework/reload_backoff.hpp"
#include "framework/script_pages.hpp"
#include "framework/ui_thread.hpp"
#include "framework/win/com_win.hpp"
#include "framework/win/download_win.hpp"
#include "framework/win/engine_missing_win.hpp"
#include "framework/win/page_events_win.hpp"
#include "framework/win/scheme_address_win.hpp"
#include "framework/win/web_message_win.hpp"
#include "framework/win/webview2_win.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <objbase.h>
#include <optional>
#include <shlobj.h>
#include <shlwapi.h>
#include <system_error>
#include <utility>

namespace orvane::win {

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t window_class_name[] = L"OrvaneWindow";
constexpr wchar_t dispatcher_class_name[] = L"OrvaneDispatcher";
constexpr UINT run_tasks_message = WM_APP + 1;
constexpr UINT loop_started_message = WM_APP + 2;
constexpr int default_icon_resource = 32512;

// How long building a web view waits for WebView2 to answer one
// asynchronous step before it gives up on the engine: making the environment
// or the controller (a cold start of the engine's processes), and confirming
// one page script.
constexpr DWORD engine_start_limit_ms = 60 * 1000;
constexpr DWORD script_confirm_limit_ms = 20 * 1000;

// Why building a web view stopped when its window was closed first.
constexpr std::string_view window_closed_while_starting = "the window was closed while the engine was starting";

// The window timers that bring a page back after an engine process ended.
constexpr UINT_PTR reload_timer_id = 1;
constexpr UINT_PTR recreate_timer_id = 2;

// How long a rebuild waits for the engine to report that the browser
// process that ended has let go of the profile folder, before it starts
// anyway.
constexpr UINT browser_exit_limit_ms = 30 * 1000;

int scale(int logical, unsigned dpi)
{
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

unsigned window_dpi(HWND window)
{
    UINT const dpi = window ? GetDpiForWindow(window) : 0;
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The per-monitor (v2) scaling mode, so windows are sized in physical pixels
// and told when they move to a monitor of another scale. Systems without it
// keep their default.
void become_dpi_aware()
{
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
        auto const set = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")));
        if (set)
            set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    }
}

Headers read_headers(ICoreWebView2WebResourceRequest* request)
{
    Headers headers;
    ComPtr<ICoreWebView2HttpRequestHeaders> collection;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
    if (FAILED(request->get_Headers(&collection)) || !collection || FAILED(collection->GetIterator(&iterator)) || !iterator)
        return headers;
    BOOL has = FALSE;
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
        wchar_t* name = nullptr;
        wchar_t* value = nullptr;
        if (SUCCEEDED(iterator->GetCurrentHeader(&name, &value)))
            headers.emplace_back(take_co_string(name), take_co_string(value));
        BOOL more = FALSE;
        if (FAILED(iterator->MoveNext(&more)) || !more)
            break;
    }
    return headers;
}

char const* reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return status >= 500 ? "Internal Server Error" : "OK";
    }
}

// Line breaks inside a header would let a value add headers of its own.
bool is_clean_header_text(std::string const& text)
{
    return text.find_first_of("\r\n") == std::string::npos;
}

// Fills the engine's own response of a request with an empty 500, for a
// request the shell cannot answer with a response of its own: a request left
// without any response would go on to whatever listens on the loopback
// address.
void answer_with_empty_error(ICoreWebView2WebResourceRequestedEventArgs* arguments)
{
    ComPtr<ICoreWebView2WebResourceResponse> own;
    if (FAILED(arguments->get_Response(&own)) || !own)
        return;
    own->put_StatusCode(500);
    own->put_ReasonPhrase(L"Internal Server Error");
    arguments->put_Response(own.Get());
}

struct WebViewState;

// One intercepted request of a custom scheme, answered once from any thread;
// the answer (or, for a request its handler dropped, a 500) reaches WebView2
// on the UI thread. COM objects move between threads only inside the posted
// task, never through a reference count.
struct PendingResponse {
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> arguments;
    ComPtr<ICoreWebView2Deferral> deferral;
    std::mutex lock;
    bool answered = false;

    ~PendingResponse()
    {
        if (!answered)
            deliver(SchemeResponse { 500, { { "Content-Type", "text/plain" } }, "the request was not answered" });
    }

    void answer(SchemeResponse response)
    {
        {
            std::lock_guard guard(lock);
            if (answered)
                return;
            answered = true;
        }
        deliver(std::move(response));
    }

private:
    void deliver(SchemeResponse response)
    {
        post_to_ui([environment = std::move(environment), arguments = std::move(arguments),
                       deferral = std::move(deferral), response = std::move(response)] {
            std::wstring headers;
            for (auto const& [name, value] : response.headers) {
                if (is_clean_header_text(name) && is_clean_header_text(value))
                    headers += to_wide(name) + L": " + to_wide(value) + L"\r\n";
            }
            auto const content = adopt(SHCreateMemStream(reinterpret_cast<BYTE const*>(response.body.data()),
                static_cast<UINT>(response.body.size())));
            ComPtr<ICoreWebView2WebResourceResponse> reply;
            if (!environment || !content
                || FAILED(environment->CreateWebResourceResponse(content.Get(), response.status,
                    to_wide(reason_phrase(response.status)).c_str(), headers.c_str(), &reply))
                || !reply || FAILED(arguments->put_Response(reply.Get())))
                answer_with_empty_error(arguments.Get());
            deferral->Complete();
        });
    }
};

// What the web view's event handlers share with the web view; they hold it
// weakly, so an event after the web view is gone does nothing.
struct WebViewState : std::enable_shared_from_this<WebViewState> {
    WebViewSpec description;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> webview;
    std::vector<std::string> scheme_names;
    // The shell's side of this web view, handed to the page handlers; null
    // once it is gone.
    WebView* adapter = nullptr;
    HWND window = nullptr;

    // The latest main-frame navigation let through, so a failure names the
    // address that failed.
    UINT64 navigation_id = 0;
    std::string navigation_uri;

    // Substitute content (the offline page) asked for, let through once,
    // and on display with nothing else loading.
    bool substitute_pending = false;
    bool substitute_let_through = false;
    bool substitute_shown = false;

    ReloadBackoff reload_backoff;

    // Where bringing back a web view whose browser process ended stands:
    // waiting for the engine to report that the process let go of the
    // profile folder, waiting out the backoff, or building the new one. While
    // one is under way, further failures and timers start nothing.
    enum class Recovery { None, AwaitingBrowserExit, Waiting, Rebuilding };
    Recovery recovery = Recovery::None;
    std::chrono::milliseconds recreate_wait { 0 };
    // What the web view being built reported while its rebuild was under
    // way (its waits run the window's loop): its gravest process failure
    // and whether its browser process has exited. Handled once the rebuild
    // has finished, so the window never keeps a dead web view.
    std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> failed_while_rebuilding;
    bool browser_exited_while_rebuilding = false;

    void show_substitute(std::string_view html)
    {
        substitute_pending = true;
        substitute_let_through = false;
        substitute_shown = false;
        if (webview)
            webview->NavigateToString(to_wide(html).c_str());
    }

    // The substitute content's own navigation: the shell asked for it, so
    // it is not the page's to be decided.
    bool is_substitute_navigation(std::string const& address)
    {
        if (!substitute_pending || substitute_let_through)
            return false;
        if (address != "about:blank" && !address.starts_with("data:"))
            return false;
        substitute_let_through = true;
        return true;
    }

    void navigation_allowed(UINT64 id, std::string address)
    {
        substitute_pending = false;
        substitute_shown = false;
        navigation_id = id;
        navigation_uri = std::move(address);
    }

    void navigation_completed(ICoreWebView2NavigationCompletedEventArgs* arguments)
    {
        BOOL success = FALSE;
        if (FAILED(arguments->get_IsSuccess(&success)))
            return;
        if (substitute_pending) {
            substitute_pending = false;
            substitute_shown = success != FALSE;
            return;
        }
        if (success)
            return;
        UINT64 id = 0;
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        arguments->get_NavigationId(&id);
        arguments->get_WebErrorStatus(&status);
        LoadFailure failure;
        if (id == navigation_id && !navigation_uri.empty()) {
            failure.uri = navigation_uri;
        } else if (wchar_t* source = nullptr; webview && SUCCEEDED(webview->get_Source(&source))) {
            failure.uri = take_co_string(source);
        }
        failure.network = is_network_error(status);
        failure.message = "WebView2 web error status " + std::to_string(static_cast<int>(status));
        if (adapter && description.on_load_failed)
            description.on_load_failed(*adapter, failure);
    }

    bool reload_key(ICoreWebView2AcceleratorKeyPressedEventArgs* arguments)
    {
        COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
        UINT key = 0;
        if (FAILED(arguments->get_KeyEventKind(&kind)) || FAILED(arguments->get_VirtualKey(&key)))
            return false;
        if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
            return false;
        bool const control = GetKeyState(VK_CONTROL) < 0;
        bool const shift = GetKeyState(VK_SHIFT) < 0;
        bool const alt = GetKeyState(VK_MENU) < 0;
        if (!is_reload_key(key, control, shift, alt) || !adapter || !description.on_reload_key)
            return false;
        return description.on_reload_key(*adapter);
    }

    // A page that ran once comes back; one that keeps ending its process
    // comes back later each time. The browser process takes the web view
    // with it: a new one is made in the same window, never from inside the
    // engine's own event.
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    {
        ProcessFailureAction const action = process_failure_action(kind);
        if (action == ProcessFailureAction::Nothing || !window)
            return;
        if (recovery == Recovery::Rebuilding) {
            // No second rebuild over the first: the failure waits for it
            // to finish. A lost browser process outweighs a lost page.
            if (!failed_while_rebuilding || action == ProcessFailureAction::RecreateWebView)
                failed_while_rebuilding = kind;
            return;
        }
        if (recovery != Recovery::None)
            return;
        auto const wait = std::chrono::duration_cast<std::chrono::milliseconds>(reload_backoff.next_wait());
        KillTimer(window, reload_timer_id);
        KillTimer(window, recreate_timer_id);
        if (action == ProcessFailureAction::ReloadPage) {
            if (wait.count() == 0) {
                if (webview)
                    webview->Reload();
                return;
            }
            SetTimer(window, reload_timer_id, static_cast<UINT>(wait.count()), nullptr);
            return;
        }
        // The new web view may use the profile folder only once the engine
        // reports the old browser process gone (BrowserProcessExited); the
        // dead web view is closed once this event has returned. A runtime
        // that never reports it is given a limit.
        recovery = Recovery::AwaitingBrowserExit;
        recreate_wait = wait;
        SetTimer(window, recreate_timer_id, browser_exit_limit_ms, nullptr);
        post_to_ui([weak = weak_from_this()] {
            auto state = weak.lock();
            if (!state || state->recovery != Recovery::AwaitingBrowserExit)
                return;
            if (auto old = std::move(state->controller))
                old->Close();
            state->webview.Reset();
        });
    }

    // BrowserProcessExited of this web view's environment.
    void browser_exited()
    {
        if (recovery == Recovery::Rebuilding)
            browser_exited_while_rebuilding = true;
        if (recovery != Recovery::AwaitingBrowserExit || !window)
            return;
        recovery = Recovery::Waiting;
        SetTimer(window, recreate_timer_id, std::max<UINT>(USER_TIMER_MINIMUM, static_cast<UINT>(recreate_wait.count())), nullptr);
    }

    // The rebuild has finished: what its web view reported meanwhile is
    // handled as it would have been then.
    void rebuild_finished()
    {
        auto const failed = std::exchange(failed_while_rebuilding, std::nullopt);
        bool const exited = std::exchange(browser_exited_while_rebuilding, false);
        if (!failed)
            return;
        process_failed(*failed);
        if (exited && recovery == Recovery::AwaitingBrowserExit)
            browser_exited();
    }

    // The pages that get the scripts and may post messages.
    std::unique_ptr<ScriptPages> pages;
    DownloadGate downloads;

    // Only requests the shell's filters cover come here: every one is
    // answered, by its scheme's handler or with an empty 500.
    void handle_resource_request(ICoreWebView2WebResourceRequestedEventArgs* arguments)
    {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        wchar_t* raw_uri = nullptr;
        if (FAILED(arguments->get_Request(&request)) || !request || FAILED(request->get_Uri(&raw_uri))) {
            answer_with_empty_error(arguments);
            return;
        }
        auto const internal = internal_scheme_address(take_co_string(raw_uri), scheme_names);
        auto const handler = internal ? description.schemes.find(internal->substr(0, internal->find(':'))) : description.schemes.end();
        if (handler == description.schemes.end()) {
            answer_with_empty_error(arguments);
            return;
        }

        auto pending = std::make_shared<PendingResponse>();
        pending->environment = environment;
        pending->arguments = arguments;
        if (FAILED(arguments->GetDeferral(&pending->deferral)) || !pending->deferral) {
            // Without a deferral the answer must be given now.
            pending->answered = true;
            answer_with_empty_error(arguments);
            return;
        }

        SchemeRequest incoming;
        wchar_t* method = nullptr;
        incoming.method = SUCCEEDED(request->get_Method(&method)) ? take_co_string(method) : "GET";
        incoming.uri = *internal;
        incoming.headers = read_headers(request.Get());
        // The body stays with the engine until the handler asks for it, so
        // that a request refused by its headers costs no read.
        incoming.read_body = request_body_reader(request);
        wchar_t* source = nullptr;
        incoming.page_uri = SUCCEEDED(webview->get_Source(&source)) ? take_co_string(source) : "";
        incoming.webview_label = description.label;
        handler->second(std::move(incoming), [pending](SchemeResponse response) { pending->answer(std::move(response)); });
    }
};

using EnvironmentCompleted = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
    &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
    &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
    &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptRun = Handler<ICoreWebView2ExecuteScriptCompletedHandler, &IID_ICoreWebView2ExecuteScriptCompletedHandler,
    HRESULT, LPCWSTR>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
    &IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
    &IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
    &IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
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

// What one asynchronous WebView2 step answered. The completion handler holds
// it as well as the code that waits, so an answer that comes late (after the
// wait gave up) or twice lands in live memory; the first answer counts.
template<typename Object>
struct Answer {
    bool done = false;
    HRESULT result = E_PENDING;
    ComPtr<Object> object;

    void take(HRESULT code, Object* made)
    {
        if (done)
            return;
        done = true;
        result = code;
        object = made;
    }
};

// Runs the message loop until `done` holds, for the asynchronous steps of
// building a web view that start-up must wait for. A quit message ends the
// wait (and is posted again for the outer loop), as does an engine that
// stays silent too long.
Result<> pump_until(std::function<bool()> const& done, char const* step, DWORD limit_ms)
{
    DWORD const start = GetTickCount();
    while (!done()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return make_error(std::string(step) + ": the program is quitting");
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
            if (done())
                return {};
        }
        DWORD const waited = GetTickCount() - start;
        if (waited >= limit_ms)
            return make_error(std::string(step) + ": WebView2 did not answer");
        MsgWaitForMultipleObjectsEx(0, nullptr, limit_ms - waited, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return {};
}

class WinPlatform;

class WinWebView final : public WebView {
public:
    explicit WinWebView(std::shared_ptr<WebViewState> state)
        : m_state(std::move(state))
    {
        m_state->adapter = this;
    }
    ~WinWebView() override { m_state->adapter = nullptr; }

    WinWebView(WinWebView const&) = delete;
    WinWebView& operator=(WinWebView const&) = delete;

    std::string const& do_label() const override { return m_state->description.label; }

    // Only a document of the script pages runs it: an answer or a channel
    // message meant for the shell's pages never reaches another document
    // that took their place meanwhile.
    void do_evaluate_script(std::string_view script) override
    {
        assert_ui_thread();
        if (m_state->webview)
            m_state->webview->ExecuteScript(to_wide(m_state->pages->wrap(script)).c_str(),
                adopt(ScriptRun::make([](HRESULT, LPCWSTR) { return S_OK; })).Get());
    }

    std::string do_current_uri() const override
    {
        wchar_t* source = nullptr;
        if (!m_state->webview || FAILED(m_state->webview->get_Source(&source)))
            return {};
        return take_co_string(source);
    }

    void do_load_uri(std::string_view uri) override
    {
        assert_ui_thread();
        if (m_state->webview)
            m_state->webview->Navigate(to_wide(uri).c_str());
    }

    // The address stays that of the failed load only as far as WebView2
    // allows: content given as text shows under its own address.
    void do_show_substitute_html(std::string_view html, std::string_view) override
    {
        assert_ui_thread();
        m_state->show_substitute(html);
    }

    bool do_substitute_shown() const override { return m_state->substitute_shown; }

    WebViewState& state() { return *m_state; }
    std::shared_ptr<WebViewState> const& shared_state() const { return m_state; }

private:
    std::shared_ptr<WebViewState> m_state;
};

class WinWindow final : public Window {
public:
    WinWindow(WinPlatform& platform, std::string label, WindowSpec description, std::shared_ptr<WebViewState> state)
        : m_platform(platform)
        , m_label(std::move(label))
        , m_spec(std::move(description))
        , m_webview(std::move(state))
    {
    }

    std::string const& do_label() const override { return m_label; }
    WebView& do_webview() override { return m_webview; }
    WinWebView& win_webview() { return m_webview; }
    HWND hwnd() const { return m_window; }
    void set_hwnd(HWND window) { m_window = window; }
    WindowSpec const& description() const { return m_spec; }
    WinPlatform& platform() { return m_platform; }

    Result<> do_unminimize() override
    {
        assert_ui_thread();
        if (IsIconic(m_window))
            ShowWindow(m_window, SW_RESTORE);
        return {};
    }

    Result<> do_set_focus() override
    {
        assert_ui_thread();
        if (!SetForegroundWindow(m_window))
            return make_error("SetForegroundWindow failed");
        return {};
    }

    void do_close() override
    {
        assert_ui_thread();
        DestroyWindow(m_window);
    }

    void reload_page()
    {
        if (auto& webview = m_webview.state().webview)
            webview->Reload();
    }

    // Keystrokes go to the page: the engine's own windows take the focus.
    void focus_webview()
    {
        if (auto& controller = m_webview.state().controller)
            controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

    void fit_webview()
    {
        auto& state = m_webview.state();
        if (!state.controller)
            return;
        RECT bounds {};
        GetClientRect(m_window, &bounds);
        state.controller->put_Bounds(bounds);
    }

private:
    WinPlatform& m_platform;
    std::string m_label;
    WindowSpec m_spec;
    WinWebView m_webview;
    HWND m_window = nullptr;
};

class WinPlatform final : public Platform {
public:
    explicit WinPlatform(std::string identifier)
        : m_identifier(std::move(identifier))
    {
    }

    ~WinPlatform() override { set_ui_poster(nullptr); }

    Result<> do_init() override
    {
        assert_ui_thread();
        become_dpi_aware();
        // WebView2 lives in a single-threaded apartment on the UI thread.
        if (HRESULT const result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(result))
            return tl::unexpected(hresult_error("CoInitializeEx", result));
        HINSTANCE const instance = GetModuleHandleW(nullptr);

        WNDCLASSEXW dispatcher {};
        dispatcher.cbSize = sizeof dispatcher;
        dispatcher.lpfnWndProc = dispatcher_procedure;
        dispatcher.hInstance = instance;
        dispatcher.lpszClassName = dispatcher_class_name;
        if (!RegisterClassExW(&dispatcher))
            return make_error("RegisterClassExW(" + from_wide(dispatcher_class_name) + ") failed: " + system_error_text(GetLastError()));
        m_dispatcher = CreateWindowExW(0, dispatcher_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
        if (!m_dispatcher)
            return make_error("CreateWindowExW(message window) failed: " + system_error_text(GetLastError()));

        // Windows that set no icon of their own show the program's icon
        // group 32512, at the sizes the system asks for.
        WNDCLASSEXW windows {};
        windows.cbSize = sizeof windows;
        windows.style = CS_HREDRAW | CS_VREDRAW;
        windows.lpfnWndProc = window_procedure;
        windows.hInstance = instance;
        windows.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windows.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windows.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(default_icon_resource), IMAGE_ICON,
            GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
        windows.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(default_icon_resource), IMAGE_ICON,
            GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
        windows.lpszClassName = window_class_name;
        if (!RegisterClassExW(&windows))
            return make_error("RegisterClassExW(" + from_wide(window_class_name) + ") failed: " + system_error_text(GetLastError()));

        set_ui_poster([this](std::function<void()> task) { post(std::move(task)); });
        return {};
    }

    int do_run(PlatformClient& client) override
    {
        assert_ui_thread();
        m_client = &client;
        PostMessageW(m_dispatcher, loop_started_message, 0, 0);
        MSG message;
        int code = 0;
        while (!m_quit_requested) {
            BOOL const got = GetMessageW(&message, nullptr, 0, 0);
            if (got == 0 || got == -1) {
                // The system's quit message ends the loop with code 0, unless
                // the application asked to quit with a code of its own.
                code = m_quit_requested ? m_exit_code : 0;
                m_client = nullptr;
                return code;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        m_client = nullptr;
        return m_exit_code;
    }

    void do_quit(int code) override
    {
        m_exit_code = code;
        m_quit_requested = true;
        PostQuitMessage(code);
    }

    Result<std::filesystem::path> do_user_data_folder() const override { return local_app_data_folder(); }

    Result<Window*> do_create_window(WindowSpec const& window_spec, WebViewSpec settings) override
    {
        assert_ui_thread();
        // 1. The profile folder, with its parents, before anything else.
        if (auto prepared = prepare_profile_folder(settings.data_directory); !prepared)
            return tl::unexpected(prepared.error());

        // 2. The engine: without a loader or an installed runtime the user is
        // told so, and no window is made.
        auto loader = WebView2Loader::load();
        if (loader && !loader->runtime_version())
            loader = make_error("no runtime");
        if (!loader) {
            show_engine_missing_dialog();
            return make_error(std::string(engine_missing_error));
        }

        auto state = std::make_shared<WebViewState>();
        for (auto const& [scheme, handler] : settings.schemes)
            state->scheme_names.push_back(scheme);
        state->description = std::move(settings);
        state->pages = std::make_unique<ScriptPages>(state->description.script_pages);
        auto window = std::make_unique<WinWindow>(*this, window_spec.label, window_spec, state);

        // 3. The window, hidden until its web view is in place.
        HWND const hwnd = CreateWindowExW(0, window_class_name, to_wide(window_spec.title).c_str(), WS_OVERLAPPEDWINDOW,
            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr),
            window.get());
        if (!hwnd)
            return make_error("CreateWindowExW failed: " + system_error_text(GetLastError()));
        UniqueWindow owned_window(hwnd);
        state->window = hwnd;
        Size const outer = outer_size_for(window_spec.inner_size, window_dpi(hwnd), WS_OVERLAPPEDWINDOW, 0);
        SetWindowPos(hwnd, nullptr, 0, 0, outer.width, outer.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

        // 4. The environment and the web view. A window the user closed
        // meanwhile is a close request like any other: the program ends
        // normally once no window is left.
        if (auto built = build_webview(*loader, *state, hwnd); !built) {
            if (IsWindow(hwnd))
                return tl::unexpected(built.error());
            owned_window.release();
            if (state->controller)
                state->controller->Close();
            auto* closed = window.get();
            m_closed_windows.push_back(std::move(window));
            if (m_windows.empty() && m_client && !m_closing)
                m_client->on_last_window_closed();
            return closed;
        }

        // 5. The first navigation, with the navigation handler in place.
        if (HRESULT const result = state->webview->Navigate(to_wide(state->description.uri).c_str()); FAILED(result))
            return tl::unexpected(hresult_error("ICoreWebView2::Navigate", result));

        auto* result = window.get();
        m_windows.push_back(std::move(window));
        owned_window.release();
        if (!m_loader)
            m_loader.emplace(std::move(*loader));
        result->fit_webview();
        ShowWindow(hwnd, SW_SHOWDEFAULT);
        UpdateWindow(hwnd);
        return result;
    }

    Window* do_find_window(std::string_view label) override
    {
        for (auto const& window : m_windows) {
            if (window->label() == label)
                return window.get();
        }
        return nullptr;
    }

    void do_exit_cleanup() override
    {
        assert_ui_thread();
        m_closing = true;
        while (!m_windows.empty())
            DestroyWindow(m_windows.back()->hwnd());
    }

private:
    Result<> build_webview(WebView2Loader const& loader, WebViewState& state, HWND hwnd)
    {
        auto const profile = state.description.data_directory.wstring();
        auto const environment = std::make_shared<Answer<ICoreWebView2Environment>>();
        auto const environment_completed = adopt(EnvironmentCompleted::make([environment](HRESULT code, ICoreWebView2Environment* created) {
            environment->take(code, created);
            return S_OK;
        }));
        HRESULT result = loader.create_environment(profile.c_str(), make_environment_options().Get(), environment_completed.Get());
        if (FAILED(result))
            return tl::unexpected(hresult_error("CreateCoreWebView2EnvironmentWithOptions", result));
        // A window closed meanwhile ends the wait: nothing is left to build for.
        if (auto waited = pump_until([&] { return environment->done || !IsWindow(hwnd); }, "CreateCoreWebView2EnvironmentWithOptions", engine_start_limit_ms); !waited)
            return waited;
        if (!IsWindow(hwnd))
            return make_error(std::string(window_closed_while_starting));
        if (FAILED(environment->result) || !environment->object)
            return tl::unexpected(hresult_error("CreateCoreWebView2EnvironmentWithOptions", FAILED(environment->result) ? environment->result : E_POINTER));
        state.environment = environment->object;
        if (auto watched = watch_browser_process(state); !watched)
            return watched;

        auto const controller = std::make_shared<Answer<ICoreWebView2Controller>>();
        auto const controller_completed = adopt(ControllerCompleted::make([controller](HRESULT code, ICoreWebView2Controller* created) {
            controller->take(code, created);
            return S_OK;
        }));
        result = state.environment->CreateCoreWebView2Controller(hwnd, controller_completed.Get());
        if (FAILED(result))
            return tl::unexpected(hresult_error("CreateCoreWebView2Controller", result));
        if (auto waited = pump_until([&] { return controller->done || !IsWindow(hwnd); }, "CreateCoreWebView2Controller", engine_start_limit_ms); !waited)
            return waited;
        if (!IsWindow(hwnd)) {
            if (controller->object)
                controller->object->Close();
            return make_error(std::string(window_closed_while_starting));
        }
        if (FAILED(controller->result) || !controller->object)
            return tl::unexpected(hresult_error("CreateCoreWebView2Controller", FAILED(controller->result) ? controller->result : E_POINTER));
        state.controller = controller->object;
        if (HRESULT const got = state.controller->get_CoreWebView2(&state.webview); FAILED(got) || !state.webview)
            return tl::unexpected(hresult_error("ICoreWebView2Controller::get_CoreWebView2", FAILED(got) ? got : E_POINTER));

        if (auto applied = apply_settings(state); !applied)
            return applied;
        if (auto hooked = install_handlers(state); !hooked)
            return hooked;
        if (auto hooked = install_page_handlers(state); !hooked)
            return hooked;
        if (auto added = add_scripts(state, hwnd); !added)
            return added;
        if (!IsWindow(hwnd))
            return make_error(std::string(window_closed_while_starting));
        return {};
    }

    // The engine reports when a browser process that ended has let go of the
    // profile folder: only then is a new web view made on it. A runtime
    // without the event gets the time limit alone.
    static Result<> watch_browser_process(WebViewState& state)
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

    static Result<> check(HRESULT result, char const* call)
    {
        if (FAILED(result))
            return tl::unexpected(hresult_error(call, result));
        return {};
    }

    static Result<> apply_settings(WebViewState& state)
    {
        ComPtr<ICoreWebView2Settings> settings;
        if (auto got = check(state.webview->get_Settings(&settings), "ICoreWebView2::get_Settings"); !got)
            return got;
        for (auto const& step : {
                 check(settings->put_AreDevToolsEnabled(FALSE), "ICoreWebView2Settings::put_AreDevToolsEnabled"),
                 check(settings->put_IsZoomControlEnabled(FALSE), "ICoreWebView2Settings::put_IsZoomControlEnabled"),
                 check(settings->put_IsStatusBarEnabled(FALSE), "ICoreWebView2Settings::put_IsStatusBarEnabled"),
                 check(settings->put_IsScriptEnabled(TRUE), "ICoreWebView2Settings::put_IsScriptEnabled"),
             }) {
            if (!step)
                return step;
        }
        // Newer settings exist on newer runtimes; a runtime without them has
        // no such feature to switch off.
        if (auto autofill = query<ICoreWebView2Settings4>(settings.Get(), IID_ICoreWebView2Settings4)) {
            if (auto set = check(autofill->put_IsGeneralAutofillEnabled(TRUE), "ICoreWebView2Settings4::put_IsGeneralAutofillEnabled"); !set)
                return set;
        }
        if (auto pinch = query<ICoreWebView2Settings5>(settings.Get(), IID_ICoreWebView2Settings5)) {
            if (auto set = check(pinch->put_IsPinchZoomEnabled(FALSE), "ICoreWebView2Settings5::put_IsPinchZoomEnabled"); !set)
                return set;
        }
        if (auto swipe = query<ICoreWebView2Settings6>(settings.Get(), IID_ICoreWebView2Settings6)) {
            if (auto set = check(swipe->put_IsSwipeNavigationEnabled(FALSE), "ICoreWebView2Settings6::put_IsSwipeNavigationEnabled"); !set)
                return set;
        }
        // Files dropped from outside never reach the page.
        if (auto drop = query<ICoreWebView2Controller4>(state.controller.Get(), IID_ICoreWebView2Controller4)) {
            if (auto set = check(drop->put_AllowExternalDrop(FALSE), "ICoreWebView2Controller4::put_AllowExternalDrop"); !set)
                return set;
        }
        return {};
    }

    static Result<> install_handlers(WebViewState& state)
    {
        std::weak_ptr<WebViewState> const weak = state.weak_from_this();
        EventRegistrationToken token {};
        // Main-frame navigations, redirects included, go through the
        // navigation road before they are followed.
        if (auto added = check(state.webview->add_NavigationStarting(
                                   adopt(NavigationStarting::make([weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* arguments) {
                                       auto state = weak.lock();
                                       if (!state || !arguments || !state->description.decide_navigation)
                                           return S_OK;
                                       wchar_t* uri = nullptr;
                                       if (FAILED(arguments->get_Uri(&uri)))
                                           return S_OK;
                                       // NavigationStarting is the main frame's own event.
                                       std::string address = take_co_string(uri);
                                       if (state->is_substitute_navigation(address))
                                           return S_OK;
                                       NavigationInitiator initiator;
                                       BOOL user = FALSE;
                                       initiator.user_gesture = SUCCEEDED(arguments->get_IsUserInitiated(&user)) && user;
                                       state->downloads.navigation_starting(address, initiator.user_gesture);
                                       if (!state->description.decide_navigation(address, initiator)) {
                                           arguments->put_Cancel(TRUE);
                                           return S_OK;
                                       }
                                       UINT64 id = 0;
                                       arguments->get_NavigationId(&id);
                                       state->navigation_allowed(id, std::move(address));
                                       return S_OK;
                                   })).Get(),
                                   &token),
                "ICoreWebView2::add_NavigationStarting");
            !added)
            return added;
        // Nothing ever opens a second window.
        if (auto added = check(state.webview->add_NewWindowRequested(
                                   adopt(NewWindowRequested::make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* arguments) {
                                       if (arguments)
                                           arguments->put_Handled(TRUE);
                                       return S_OK;
                                   })).Get(),
                                   &token),
                "ICoreWebView2::add_NewWindowRequested");
            !added)
            return added;
        if (auto hooked = install_document_handlers(state); !hooked)
            return hooked;
        if (state.scheme_names.empty())
            return {};
        for (auto const& scheme : state.scheme_names) {
            if (auto added = check(state.webview->AddWebResourceRequestedFilter(to_wide(scheme_request_filter(scheme)).c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                    "ICoreWebView2::AddWebResourceRequestedFilter");
                !added)
                return added;
        }
        return check(state.webview->add_WebResourceRequested(
                         adopt(ResourceRequested::make([weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* arguments) {
                             if (auto state = weak.lock(); state && arguments)
                                 state->handle_resource_request(arguments);
                             return S_OK;
                         })).Get(),
                         &token),
            "ICoreWebView2::add_WebResourceRequested");
    }

    // The documents the web view shows: each new one ends what the shell
    // kept for the one before, and messages are taken from the script pages
    // only.
    static Result<> install_document_handlers(WebViewState& state)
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
                wchar_t* source = nullptr;
                std::string const document = SUCCEEDED(state->webview->get_Source(&source)) ? take_co_string(source) : "";
                state->downloads.download_starting(arguments, document, state->description, state->window);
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

    // What keeps the page alive: failed loads (the offline page), the
    // reload keys, and engine processes that end.
    static Result<> install_page_handlers(WebViewState& state)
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
            // Only the current web view's failures count: a late one from
            // a web view already given up is no news.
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

    // The browser process ended and took the web view with it: a new
    // environment and web view in the same window, on the home address,
    // with everything the first one had. Failing that, the window would stay
    // dead, so the shell ends as it does when it cannot start.
    void recreate_webview(HWND hwnd)
    {
        WinWindow* window = find(hwnd);
        if (!window || !m_loader)
            return;
        std::shared_ptr<WebViewState> const state = window->win_webview().shared_state();
        if (state->recovery == WebViewState::Recovery::Rebuilding)
            return;
        state->recovery = WebViewState::Recovery::Rebuilding;
        state->failed_while_rebuilding.reset();
        state->browser_exited_while_rebuilding = false;
        KillTimer(hwnd, reload_timer_id);
        KillTimer(hwnd, recreate_timer_id);
        if (state->controller)
            state->controller->Close();
        state->controller.Reset();
        state->webview.Reset();
        state->environment.Reset();
        state->substitute_pending = false;
        state->substitute_shown = false;
        auto built = build_webview(*m_loader, *state, hwnd);
        // The window may have gone, or the program begun to quit, meanwhile.
        if (!find(hwnd) || m_quit_requested) {
            if (state->controller)
                state->controller->Close();
            return;
        }
        if (!built)
            report_fatal("the web view could not be made again: " + built.error().message);
        if (HRESULT const result = state->webview->Navigate(to_wide(state->description.uri).c_str()); FAILED(result))
            report_fatal(hresult_error("ICoreWebView2::Navigate", result).message);
        state->recovery = WebViewState::Recovery::None;
        window->fit_webview();
        if (GetForegroundWindow() == hwnd)
            window->focus_webview();
        state->rebuild_finished();
    }

    // Scripts go in one at a time, in order, each confirmed before the next.
    // They carry the invoke key: each takes effect only in the top-level
    // document of a script page.
    static Result<> add_scripts(WebViewState& state, HWND hwnd)
    {
        for (auto const& script : state.description.scripts) {
            auto const added = std::make_shared<Answer<IUnknown>>();
            auto const completed = adopt(ScriptAdded::make([added](HRESULT code, LPCWSTR) {
                added->take(code, nullptr);
                return S_OK;
            }));
            HRESULT const result = state.webview->AddScriptToExecuteOnDocumentCreated(to_wide(state.pages->wrap(script)).c_str(), completed.Get());
            if (FAILED(result))
                return tl::unexpected(hresult_error("ICoreWebView2::AddScriptToExecuteOnDocumentCreated", result));
            if (auto waited = pump_until([&] { return added->done || !IsWindow(hwnd); }, "ICoreWebView2::AddScriptToExecuteOnDocumentCreated", script_confirm_limit_ms); !waited)
                return waited;
            if (!IsWindow(hwnd))
                return {};
            if (FAILED(added->result))
                return tl::unexpected(hresult_error("ICoreWebView2::AddScriptToExecuteOnDocumentCreated", added->result));
        }
        return {};
    }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard guard(m_tasks_lock);
            m_tasks.push_back(std::move(task));
        }
        PostMessageW(m_dispatcher, run_tasks_message, 0, 0);
    }

    void run_tasks()
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard guard(m_tasks_lock);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
    }

    WinWindow* find(HWND hwnd)
    {
        for (auto const& window : m_windows) {
            if (window->hwnd() == hwnd)
                return window.get();
        }
        return nullptr;
    }

    void window_destroyed(HWND hwnd)
    {
        auto const found = std::find_if(m_windows.begin(), m_windows.end(), [&](auto const& window) { return window->hwnd() == hwnd; });
        if (found == m_windows.end())
            return;
        std::unique_ptr<WinWindow> gone = std::move(*found);
        m_windows.erase(found);
        if (auto& controller = gone->win_webview().state().controller)
            controller->Close();
        if (m_client)
            m_client->on_window_event(gone->label(), WindowEventKind::Destroyed);
        if (m_windows.empty() && m_client && !m_closing)
            m_client->on_last_window_closed();
    }

    // Log-off or shut-down: every window is closed as on a close request,
    // before WM_ENDSESSION returns, so that the program ends with status 0
    // and the engine lets go of the profile in order.
    void end_session()
    {
        std::vector<HWND> open;
        for (auto const& window : m_windows)
            open.push_back(window->hwnd());
        for (HWND const hwnd : open) {
            if (IsWindow(hwnd))
                SendMessageW(hwnd, WM_CLOSE, 0, 0);
        }
    }

    void window_event(HWND hwnd, WindowEventKind kind)
    {
        if (auto* window = find(hwnd); window && m_client)
            m_client->on_window_event(window->label(), kind);
    }

    static LRESULT CALLBACK dispatcher_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept
    {
        if (message == WM_NCCREATE) {
            auto const* create = reinterpret_cast<CREATESTRUCTW const*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WinPlatform*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && message == run_tasks_message) {
            self->run_tasks();
            return 0;
        }
        if (self && message == loop_started_message) {
            if (self->m_client)
                self->m_client->on_loop_started();
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept
    {
        if (message == WM_NCCREATE) {
            auto const* create = reinterpret_cast<CREATESTRUCTW const*>(lparam);
            auto* window = static_cast<WinWindow*>(create->lpCreateParams);
            window->set_hwnd(hwnd);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
        }
        auto* window = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!window)
            return DefWindowProcW(hwnd, message, wparam, lparam);
        switch (message) {
        case WM_GETMINMAXINFO: {
            // The content area never shrinks below its minimum, at the
            // window's own scale; no maximum is set.
            if (auto const& minimum = window->description().min_inner_size) {
                Size const outer = outer_size_for(*minimum, window_dpi(hwnd), static_cast<unsigned long>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                    static_cast<unsigned long>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize.x = outer.width;
                info->ptMinTrackSize.y = outer.height;
            }
            return 0;
        }
        case WM_DPICHANGED: {
            auto const* suggested = reinterpret_cast<RECT const*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            window->platform().window_event(hwnd, WindowEventKind::ScaleChanged);
            return 0;
        }
        case WM_TIMER:
            if (wparam == reload_timer_id || wparam == recreate_timer_id) {
                KillTimer(hwnd, wparam);
                // A rebuild under way (its waits run this loop) is not
                // started again, nor its page reloaded.
                if (window->win_webview().state().recovery == WebViewState::Recovery::Rebuilding)
                    return 0;
                if (wparam == reload_timer_id)
                    window->reload_page();
                else
                    window->platform().recreate_webview(hwnd);
                return 0;
            }
            return DefWindowProcW(hwnd, message, wparam, lparam);
        case WM_SIZE:
            window->fit_webview();
            window->platform().window_event(hwnd, WindowEventKind::Resized);
            return 0;
        case WM_MOVE:
            if (auto& controller = window->win_webview().state().controller)
                controller->NotifyParentWindowPositionChanged();
            window->platform().window_event(hwnd, WindowEventKind::Moved);
            return 0;
        case WM_ACTIVATE:
            window->platform().window_event(hwnd, LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::Blurred : WindowEventKind::Focused);
            // The default handling gives the window the keyboard focus when
            // it is activated (WM_SETFOCUS below passes it on to the page).
            return DefWindowProcW(hwnd, message, wparam, lparam);
        case WM_SETFOCUS:
            window->focus_webview();
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // Log-off or shut-down: the program ends as on a close request,
            // before the system ends the process.
            if (wparam)
                window->platform().end_session();
            return 0;
        case WM_CLOSE:
            window->platform().window_event(hwnd, WindowEventKind::CloseRequested);
            DestroyWindow(hwnd);
            return 0;
        case WM_NCDESTROY: {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            LRESULT const result = DefWindowProcW(hwnd, message, wparam, lparam);
            window->platform().window_destroyed(hwnd);
            return result;
        }
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
        }
    }

    std::string m_identifier;
    std::optional<WebView2Loader> m_loader;
    HWND m_dispatcher = nullptr;
    std::mutex m_tasks_lock;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::unique_ptr<WinWindow>> m_windows;
    // Windows closed before their web view was ready: kept, never listed, so
    // that what create_window returned stays valid.
    std::vector<std::unique_ptr<WinWindow>> m_closed_windows;
    PlatformClient* m_client = nullptr;
    int m_exit_code = 0;
    bool m_quit_requested = false;
    bool m_closing = false;

    friend class WinWindow;
};

}

std::unique_ptr<Platform> make_platform(std::string identifier)
{
    return std::make_unique<WinPlatform>(std::move(identifier));
}

Result<std::filesystem::path> local_app_data_folder()
{
    wchar_t* folder = nullptr;
    HRESULT const result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    if (FAILED(result)) {
        CoTaskMemFree(folder);
        return tl::unexpected(hresult_error("SHGetKnownFolderPath(FOLDERID_LocalAppData)", result));
    }
    std::filesystem::path path(folder);
    CoTaskMemFree(folder);
    return path;
}

Result<> prepare_profile_folder(std::filesystem::path const& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return make_error("failed to create the web view profile folder " + from_wide(folder.wstring()) + ": "
            + (!error                                   ? std::string("not a folder")
                   : error.category() == std::system_category() ? system_error_text(static_cast<unsigned long>(error.value()))
                                                                : error.message()));
    return {};
}

Size outer_size_for(Size inner, unsigned dpi, unsigned long style, unsigned long extended_style)
{
    RECT rect { 0, 0, scale(inner.width, dpi), scale(inner.height, dpi) };
    AdjustWindowRectExForDpi(&rect, style, FALSE, extended_style, dpi);
    return Size { rect.right - rect.left, rect.bottom - rect.top };
}

}
