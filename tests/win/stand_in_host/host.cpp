// A small WebView2 host used to test the stand-in engine on its own: it goes
// through the real loader the way a shell does, and answers every event in a
// fixed, easily checked way.

#include <windows.h>

#include <shellapi.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include "WebView2.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <memory>
#include <thread>

// MinGW's __uuidof needs each interface's identifier declared.
#define HOST_UUID(I) \
    template<> \
    inline GUID const& __mingw_uuidof<I>() \
    { \
        return IID_##I; \
    }
// Opens a window, loads WebView2Loader.dll and creates the environment, controller and web view
// through a chain of completions, then answers each event in a fixed way. wWinMain starts the
// chain and runs the message loop, on_controller sets up the web view and navigates, and
// add_handlers registers the answers. Requests are answered at once, through a message posted to
// the window, or only after the controller is closed, depending on their address. Global pointers
// hold the WebView2 objects until WM_CLOSE drops them. A step that fails its check ends the
// process through fail.
HOST_UUID(ICoreWebView2NavigationStartingEventHandler)
HOST_UUID(ICoreWebView2NewWindowRequestedEventHandler)
HOST_UUID(ICoreWebView2WebResourceRequestedEventHandler)
HOST_UUID(ICoreWebView2WebMessageReceivedEventHandler)
HOST_UUID(ICoreWebView2ExecuteScriptCompletedHandler)
HOST_UUID(ICoreWebView2ProcessFailedEventHandler)
HOST_UUID(ICoreWebView2NavigationCompletedEventHandler)
HOST_UUID(ICoreWebView2AcceleratorKeyPressedEventHandler)
HOST_UUID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
HOST_UUID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
HOST_UUID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
HOST_UUID(ICoreWebView2Settings5)
HOST_UUID(ICoreWebView2Controller4)

using Microsoft::WRL::ComPtr;

namespace {

// Declared without a body, so only the specialisation below can be created. It takes the type of
// the interface's Invoke apart to get the argument types: for the script completion handler these
// are HRESULT and LPCWSTR.
template<typename Interface, typename Invoke>
class Handler;

// A handler object for any WebView2 callback interface, its Invoke taken
// from the interface itself.
template<typename Interface, typename... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> fn)
        : m_fn(std::move(fn))
    {
    }
    // Knows just IUnknown and the one callback interface. For other identifiers the out pointer is
    // set to null, as COM requires on failure.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local because m_refs no longer exists after the delete. With
        // an atomic decrement only one caller can see zero, even if references are dropped on
        // several threads.
        ULONG const left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    // Pointers among the arguments are only lent for the length of the call. A callback that needs
    // one later must take a reference, as Deferred does with its ComPtr.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_fn(args...); }

private:
    std::function<HRESULT(Args...)> m_fn;
    std::atomic<ULONG> m_refs{1};
};

// Callers pass .Get() of the temporary this returns, which lives until the end of the full
// expression. After that only the references taken by the engine keep the handler alive.
template<typename Interface, typename F>
ComPtr<Interface> handler(F fn)
{
    ComPtr<Interface> out;
    // Attach takes over the count of 1 the object is born with. An ordinary assignment would add a
    // second reference that nobody gives back.
    out.Attach(new Handler<Interface, decltype(&Interface::Invoke)>(std::move(fn)));
    return out;
}

// Fixed environment options: the getters return constants and the setters refuse with E_NOTIMPL.
// Only the base options interface is offered, so a request for a newer one gets E_NOINTERFACE.
class Options final : public ICoreWebView2EnvironmentOptions {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
            AddRef();
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG const left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give(L"--host-test-argument", value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override { return give(L"120.0.0.0", value); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    static HRESULT give(wchar_t const* text, LPWSTR* out)
    {
        std::size_t const bytes = (wcslen(text) + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        memcpy(*out, text, bytes);
        return S_OK;
    }
    std::atomic<ULONG> m_refs{1};
};

HWND g_window;
// Kept after start-up because answer needs the environment to create each response.
ComPtr<ICoreWebView2Environment> g_environment;
ComPtr<ICoreWebView2Controller> g_controller;
ComPtr<ICoreWebView2> g_webview;
// Its lparam carries a pointer to a Deferred that the receiver must free. Values from WM_APP
// upwards are left to applications, so it does not collide with system messages.
constexpr UINT answer_message = WM_APP + 7;

// The flush is explicit because ExitProcess does not run the C runtime's own shutdown. Destructors
// do not run either.
[[noreturn]] void fail(char const* step, HRESULT hr)
{
    std::fprintf(stderr, "host: %s failed 0x%08lx\n", step, static_cast<unsigned long>(hr));
    std::fflush(stderr);
    ExitProcess(3);
}

// Judges with FAILED, so success codes other than S_OK, such as S_FALSE, pass.
void check(char const* step, HRESULT hr)
{
    if (FAILED(hr))
        fail(step, hr);
}

// Takes ownership of a string the engine allocated: copies it and frees it, so the caller must not
// use the pointer again. A null pointer becomes "<null>", and CoTaskMemFree accepts null.
std::wstring take(LPWSTR text)
{
    std::wstring out = text ? text : L"<null>";
    CoTaskMemFree(text);
    return out;
}

std::string narrow(std::wstring const& text)
{
    std::string out;
    // Each UTF-16 unit from 0x80 up turns into one '?', so a character outside the basic plane,
    // stored as two units, gives two.
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The fixed answer: "<method> <uri> <body length> <origin>" as plain text.
void answer(ICoreWebView2WebResourceRequestedEventArgs* args)
{
    ComPtr<ICoreWebView2WebResourceRequest> request;
    check("get_Request", args->get_Request(&request));
    LPWSTR uri = nullptr, method = nullptr;
    request->get_Uri(&uri);
    request->get_Method(&method);
    ComPtr<IStream> content;
    request->get_Content(&content);
    std::size_t length = 0;
    // A request without a body has no stream, and the length stays 0.
    if (content) {
        char buffer[65536];
        ULONG got = 0;
        // A short read is not the end; only a failure or a read of zero bytes is. If the buffer is
        // filled each time, a body of 100000 bytes is counted as 65536 + 34464. Only the length is
        // kept, never the content.
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
            length += got;
    }
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    request->get_Headers(&headers);
    LPWSTR origin = nullptr;
    // A request without the header makes GetHeader fail. The pointer is set back to null so that
    // take reports "<null>" instead of reading an undefined value.
    if (headers && FAILED(headers->GetHeader(L"Origin", &origin)))
        origin = nullptr;
    std::string const text = narrow(take(method)) + " " + narrow(take(uri)) + " " + std::to_string(length) + " " +
                             narrow(take(origin));
    // The stream gets its own copy of the bytes, so text may go out of scope while the response
    // still lives. The terminator is not part of the body.
    IStream* stream = SHCreateMemStream(reinterpret_cast<BYTE const*>(text.data()), static_cast<UINT>(text.size()));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    check("CreateWebResourceResponse",
          g_environment->CreateWebResourceResponse(stream, 200, L"OK", L"Content-Type: text/plain\r\nX-Host: echo",
                                                   &response));
    // Gives back the reference that came with the new stream. This must wait until the response
    // has been created from it.
    stream->Release();
    check("put_Response", args->put_Response(response.Get()));
}

// Both parts are needed to answer after the callback has returned: args to put the response, then
// deferral to tell the engine that it is there.
struct Deferred {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
};

// A request held until the window is gone, then answered.
std::unique_ptr<Deferred> g_late;

// One token variable is overwritten by each registration, as this host never removes a handler.
// Both g_webview and g_controller must be set before the call.
void add_handlers()
{
    EventRegistrationToken token;
    check("add_NavigationStarting",
          g_webview->add_NavigationStarting(
              handler<ICoreWebView2NavigationStartingEventHandler>(
                  [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                      std::wstring const uri = [&] {
                          LPWSTR text = nullptr;
                          args->get_Uri(&text);
                          return take(text);
                      }();
                      // The address decides, so a test can have a navigation cancelled by putting
                      // this word anywhere in it.
                      if (uri.find(L"cancel") != std::wstring::npos)
                          args->put_Cancel(TRUE);
                      return S_OK;
                  })
                  .Get(),
              &token));
    // Marked as handled without supplying a window, which in WebView2 means that no popup opens.
    check("add_NewWindowRequested",
          g_webview->add_NewWindowRequested(
              handler<ICoreWebView2NewWindowRequestedEventHandler>(
                  [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return args->put_Handled(TRUE); })
                  .Get(),
              &token));
    check("AddWebResourceRequestedFilter",
          g_webview->AddWebResourceRequestedFilter(L"http://ipc.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
    check("add_WebResourceRequested",
          g_webview->add_WebResourceRequested(
              handler<ICoreWebView2WebResourceRequestedEventHandler>(
                  [](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                      ComPtr<ICoreWebView2WebResourceRequest> request;
                      args->get_Request(&request);
                      LPWSTR text = nullptr;
                      request->get_Uri(&text);
                      std::wstring const uri = take(text);
                      // Three ways to answer, chosen by the address. This word is tested first, so
                      // an address containing both "late" and "defer" is held until WM_CLOSE.
                      if (uri.find(L"late") != std::wstring::npos) {
                          g_late = std::make_unique<Deferred>(Deferred{args, nullptr});
                          return args->GetDeferral(&g_late->deferral);
                      }
                      if (uri.find(L"defer") == std::wstring::npos) {
                          answer(args);
                          return S_OK;
                      }
                      // Travels as a raw pointer because a window message carries only integers.
                      // From the post on it belongs to window_proc, which puts it into a
                      // unique_ptr.
                      auto* deferred = new Deferred{args, nullptr};
                      // The deferral has to be taken before the handler returns; after that the
                      // engine would go on without waiting for a response.
                      check("GetDeferral", args->GetDeferral(&deferred->deferral));
                      PostMessageW(g_window, answer_message, 0, reinterpret_cast<LPARAM>(deferred));
                      return S_OK;
                  })
                  .Get(),
              &token));
    check("add_WebMessageReceived",
          g_webview->add_WebMessageReceived(
              handler<ICoreWebView2WebMessageReceivedEventHandler>(
                  [](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
                      LPWSTR text = nullptr;
                      // Fails when the page posted something other than a string. Such messages
                      // are ignored and not treated as an error.
                      if (FAILED(args->TryGetWebMessageAsString(&text)))
                          return S_OK;
                      std::wstring const message = take(text);
                      if (message == L"unimplemented")
                          return sender->OpenDevToolsWindow();
                      if (message == L"from-thread") {
                          ComPtr<ICoreWebView2> webview(sender);
                          std::thread([webview] { webview->ExecuteScript(L"elsewhere()", nullptr); }).join();
                          return S_OK;
                      }
                      LPWSTR source = nullptr;
                      args->get_Source(&source);
                      // Message and address are joined as plain text: message 1 from page X gives
                      // echo(1, X). The engine's record of the script then shows what the host
                      // received.
                      std::wstring const script = L"echo(" + message + L", " + take(source) + L")";
                      return sender->ExecuteScript(
                          script.c_str(),
                          handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                              [](HRESULT, LPCWSTR) { return S_OK; })
                              .Get());
                  })
                  .Get(),
              &token));
    check("add_ProcessFailed",
          g_webview->add_ProcessFailed(
              handler<ICoreWebView2ProcessFailedEventHandler>(
                  [](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs*) { return sender->Reload(); })
                  .Get(),
              &token));
    check("add_NavigationCompleted",
          g_webview->add_NavigationCompleted(
              handler<ICoreWebView2NavigationCompletedEventHandler>(
                  [](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
                      // Starts as TRUE so that a failing getter does not send the host into the
                      // error branch.
                      BOOL success = TRUE;
                      args->get_IsSuccess(&success);
                      COREWEBVIEW2_WEB_ERROR_STATUS status{};
                      args->get_WebErrorStatus(&status);
                      if (success)
                          return S_OK;
                      // The status goes in as its number, so a status of 9 gives the page "failed
                      // 9".
                      std::wstring const html = L"failed " + std::to_wstring(status);
                      return sender->NavigateToString(html.c_str());
                  })
                  .Get(),
              &token));
    check("add_AcceleratorKeyPressed",
          g_controller->add_AcceleratorKeyPressed(
              handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
                  [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                      UINT key = 0;
                      args->get_VirtualKey(&key);
                      // GetKeyState reports a pressed key in the top bit of a SHORT, which makes
                      // the value negative.
                      bool const control = GetKeyState(VK_CONTROL) < 0;
                      // The virtual key code of a letter is its upper-case ASCII code, hence 'R'.
                      // Marking the key as handled keeps the engine from acting on it as well.
                      if (key == VK_F5 || (control && key == 'R')) {
                          args->put_Handled(TRUE);
                          return g_webview->Reload();
                      }
                      return S_OK;
                  })
                  .Get(),
              &token));
}

// Runs once, for the first controller. The globals are set at the start because add_handlers and
// the accelerator callback reach the web view and controller through them.
void on_controller(ICoreWebView2Controller* controller)
{
    g_controller = controller;
    check("get_CoreWebView2", controller->get_CoreWebView2(&g_webview));
    ComPtr<ICoreWebView2Settings> settings;
    check("get_Settings", g_webview->get_Settings(&settings));
    check("put_AreDevToolsEnabled", settings->put_AreDevToolsEnabled(FALSE));
    // Pinch zoom first appears in this later settings interface, so it must be asked for by
    // identifier. The same goes for external drop and Controller4 below.
    ComPtr<ICoreWebView2Settings5> settings5;
    check("QueryInterface(Settings5)", settings.As(&settings5));
    check("put_IsPinchZoomEnabled", settings5->put_IsPinchZoomEnabled(FALSE));
    ComPtr<ICoreWebView2Controller4> controller4;
    check("QueryInterface(Controller4)", g_controller.As(&controller4));
    check("put_AllowExternalDrop", controller4->put_AllowExternalDrop(FALSE));
    RECT bounds;
    GetClientRect(g_window, &bounds);
    check("put_Bounds", controller->put_Bounds(bounds));
    // Registered once without and once with a completion handler, so both forms of the call are
    // used.
    check("AddScript", g_webview->AddScriptToExecuteOnDocumentCreated(L"first()", nullptr));
    check("AddScript", g_webview->AddScriptToExecuteOnDocumentCreated(
                           L"second()", handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; })
                                            .Get()));
    add_handlers();
    // Comes last, so that the scripts, filter and handlers are in place before the first page.
    check("Navigate", g_webview->Navigate(L"https://127.0.0.1/"));
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case answer_message: {
        // Takes back the object the request handler posted, so it is freed on leaving this case.
        std::unique_ptr<Deferred> deferred(reinterpret_cast<Deferred*>(lparam));
        answer(deferred->args.Get());
        // Must follow answer: completing the deferral tells the engine to go on with whatever
        // response is set by then.
        check("Deferral.Complete", deferred->deferral->Complete());
        return 0;
    }
    case WM_CLOSE:
        if (g_controller)
            g_controller->Close();
        // The controller is already closed at this point, so this shows what completing a deferral
        // too late returns. The result is printed and not checked, because an error here must not
        // end the host.
        if (g_late) {
            std::fprintf(stderr, "host: late completion 0x%08lx\n",
                         static_cast<unsigned long>(g_late->deferral->Complete()));
            g_late.reset();
        }
        g_webview.Reset();
        g_controller.Reset();
        g_environment.Reset();
        // Sends WM_DESTROY before it returns, and that case posts the quit message. The web view,
        // controller and environment are let go first, while their parent window still exists.
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // The first argument is the profile folder passed to the loader; the fixed path serves a start
    // without arguments.
    std::wstring const profile = argc > 1 ? argv[1] : L"C:\\host-profile";
    // WebView2 wants a single-threaded apartment whose thread runs a message loop, which the end
    // of this function provides.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = window_proc;
    cls.hInstance = instance;
    cls.lpszClassName = L"StandInHost";
    RegisterClassExW(&cls);
    g_window = CreateWindowExW(0, cls.lpszClassName, L"Stand-in host", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                               800, 600, nullptr, nullptr, instance, nullptr);
    if (!g_window)
        fail("CreateWindowExW", HRESULT_FROM_WIN32(GetLastError()));
    ShowWindow(g_window, SW_SHOW);

    HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
    if (!loader)
        fail("LoadLibraryW(WebView2Loader.dll)", HRESULT_FROM_WIN32(GetLastError()));
    using Create = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    // Looked up by name at run time, so the host needs no import library and the alias Create must
    // match the exported function's signature and calling convention by hand.
    auto create = reinterpret_cast<Create>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions"));
    if (!create)
        fail("GetProcAddress", E_NOINTERFACE);

    ComPtr<ICoreWebView2EnvironmentOptions> options;
    options.Attach(new Options);
    // std::function may copy the callback. Sharing the counter through a pointer makes all copies
    // count together, where a captured int would be counted per copy.
    auto completions = std::make_shared<int>(0);
    check("CreateCoreWebView2EnvironmentWithOptions",
          create(nullptr, profile.c_str(), options.Get(),
                 handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                     [completions](HRESULT result, ICoreWebView2Environment* environment) {
                         // A second completion is a fault of the engine; take the first only.
                         if (++*completions > 1) {
                             std::fprintf(stderr, "host: environment completed again\n");
                             std::fflush(stderr);
                             return S_OK;
                         }
                         check("environment creation", result);
                         if (!environment)
                             fail("environment creation", E_POINTER);
                         g_environment = environment;
                         // Only starts the creation; the controller arrives in the nested
                         // callback. A failure to start goes back to the engine as the result of
                         // this handler.
                         return environment->CreateCoreWebView2Controller(
                             g_window,
                             handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>([](HRESULT result, ICoreWebView2Controller* controller) {
                                 check("controller creation", result);
                                 // on_controller sets g_controller, so a value here means that an
                                 // earlier completion was already used. The repeat is reported and
                                 // otherwise ignored.
                                 if (g_controller) {
                                     std::fprintf(stderr, "host: controller completed again\n");
                                     std::fflush(stderr);
                                 }
                                 if (!g_controller && controller)
                                     on_controller(controller);
                                 return S_OK;
                             })
                                 .Get());
                     })
                     .Get()));

    MSG message;
    // GetMessageW returns 0 for the quit message and -1 for an error, so the comparison with 0
    // ends the loop in both cases.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
