#include "framework/win/app_loop_win.hpp"

#include "base/fatal.hpp"
#include "base/wide_win.hpp"
#include "framework/ui_thread.hpp"
#include "framework/win/engine_missing_win.hpp"
#include "framework/win/platform_win.hpp"

#include <objbase.h>
#include <shlobj.h>
#include <system_error>
#include <utility>

namespace orvane::win {

namespace {

constexpr wchar_t dispatcher_class_name[] = L"OrvaneDispatcher";
constexpr UINT run_tasks_message = WM_APP + 1;
constexpr UINT loop_started_message = WM_APP + 2;
constexpr int default_icon_resource = 32512;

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

Result<> register_class(WNDCLASSEXW const& description)
{
    if (!RegisterClassExW(&description))
        return make_error("RegisterClassExW(" + from_wide(description.lpszClassName) + ") failed: "
            + system_error_text(GetLastError()));
    return {};
}

}

WinPlatform::WinPlatform(std::string identifier)
    : m_identifier(std::move(identifier))
{
}

WinPlatform::~WinPlatform()
{
    set_ui_poster(nullptr);
}

Result<> WinPlatform::do_init()
{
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
    if (auto registered = register_class(dispatcher); !registered)
        return registered;
    m_dispatcher.reset(CreateWindowExW(0, dispatcher_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this));
    if (!m_dispatcher)
        return make_error("CreateWindowExW(message window) failed: " + system_error_text(GetLastError()));

    // Windows that set no icon of their own show the program's icon group
    // 32512, at the sizes the system asks for. Shared icons are the
    // system's: nothing here destroys them.
    WNDCLASSEXW windows {};
    windows.cbSize = sizeof windows;
    windows.style = CS_HREDRAW | CS_VREDRAW;
    windows.lpfnWndProc = WinWindow::window_procedure;
    windows.hInstance = instance;
    windows.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windows.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windows.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(default_icon_resource), IMAGE_ICON,
        GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
    windows.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(default_icon_resource), IMAGE_ICON,
        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    windows.lpszClassName = window_class_name;
    if (auto registered = register_class(windows); !registered)
        return registered;

    set_ui_poster([this](std::function<void()> task) { post(std::move(task)); });
    return {};
}

int WinPlatform::do_run(PlatformClient& client)
{
    m_client = &client;
    PostMessageW(m_dispatcher.get(), loop_started_message, 0, 0);
    MSG message;
    while (!m_quit_requested) {
        BOOL const got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            // The system's quit message ends the loop with code 0, unless the
            // application asked to quit with a code of its own.
            int const code = m_quit_requested ? m_exit_code : 0;
            m_client = nullptr;
            return code;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    m_client = nullptr;
    return m_exit_code;
}

void WinPlatform::do_quit(int code)
{
    m_exit_code = code;
    m_quit_requested = true;
    PostQuitMessage(code);
}

Result<std::filesystem::path> WinPlatform::do_user_data_folder() const
{
    return local_app_data_folder();
}

Result<Window*> WinPlatform::do_create_window(WindowSpec const& window_spec, WebViewSpec settings)
{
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
    auto window = std::make_unique<WinWindow>(*this, window_spec, state);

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
        (void)owned_window.release();
        if (state->controller)
            state->controller->Close();
        auto* closed = window.get();
        m_closed_windows.push_back(std::move(window));
        if (m_windows.empty() && m_client && !m_windows.closing())
            m_client->on_last_window_closed();
        return closed;
    }

    // 5. The first navigation, with the navigation handler in place.
    if (HRESULT const result = state->webview->Navigate(to_wide(state->description.uri).c_str()); FAILED(result))
        return tl::unexpected(hresult_error("ICoreWebView2::Navigate", result));

    WinWindow& added = m_windows.add(std::move(window));
    (void)owned_window.release();
    if (!m_loader)
        m_loader.emplace(std::move(*loader));
    added.fit_webview();
    ShowWindow(hwnd, SW_SHOWDEFAULT);
    UpdateWindow(hwnd);
    return &added;
}

void WinPlatform::do_exit_cleanup()
{
    m_windows.close_all([](WinWindow& window) { DestroyWindow(window.hwnd()); });
}

WinWindow* WinPlatform::find(HWND hwnd) const
{
    return m_windows.find_if([hwnd](WinWindow const& window) { return window.hwnd() == hwnd; });
}

void WinPlatform::window_event(HWND hwnd, WindowEventKind kind)
{
    if (auto* window = find(hwnd); window && m_client)
        m_client->on_window_event(window->label(), kind);
}

void WinPlatform::window_destroyed(HWND hwnd)
{
    WinWindow* window = find(hwnd);
    if (!window)
        return;
    // The engine lets go of the window before anyone hears it is gone.
    if (auto& controller = window->win_webview().state().controller)
        controller->Close();
    m_windows.remove(*window, m_client);
}

void WinPlatform::end_session()
{
    std::vector<HWND> open;
    for (auto const& window : m_windows)
        open.push_back(window->hwnd());
    for (HWND const hwnd : open) {
        if (IsWindow(hwnd))
            SendMessageW(hwnd, WM_CLOSE, 0, 0);
    }
}

void WinPlatform::recreate_webview(HWND hwnd)
{
    WinWindow* window = find(hwnd);
    if (!window || !m_loader)
        return;
    std::shared_ptr<WebViewState> const state = window->win_webview().shared_state();
    if (state->recovery == WebViewState::Recovery::Rebuilding)
        return;
    state->rebuild_started();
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
    window->fit_webview();
    if (GetForegroundWindow() == hwnd)
        window->focus_webview();
    state->rebuild_finished();
}

void WinPlatform::post(std::function<void()> task)
{
    {
        std::lock_guard guard(m_tasks_lock);
        m_tasks.push_back(std::move(task));
    }
    PostMessageW(m_dispatcher.get(), run_tasks_message, 0, 0);
}

void WinPlatform::run_tasks()
{
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard guard(m_tasks_lock);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        task();
}

LRESULT CALLBACK WinPlatform::dispatcher_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) noexcept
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

std::unique_ptr<Platform> make_platform(std::string identifier)
{
    return std::make_unique<WinPlatform>(std::move(identifier));
}

Result<std::filesystem::path> local_app_data_folder()
{
    UniqueCoTaskString folder;
    HRESULT const result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, folder.put());
    if (FAILED(result))
        return tl::unexpected(hresult_error("SHGetKnownFolderPath(FOLDERID_LocalAppData)", result));
    return std::filesystem::path(folder.get());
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

}
