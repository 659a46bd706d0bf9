#pragma once

#include "com.hpp"
#include "control.hpp"
#include "text.hpp"

#include "WebView2.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace stand_in {

// Engine-wide state, owned by the thread that created the environment (the
// shell's UI thread). Everything the engine raises runs there.
struct Engine {
    DWORD thread = 0;
    HWND window = nullptr; // message-only, receives posted work
    Json config;           // the test's start object
};
Engine& engine();

// Runs `work` on the engine's thread through its message loop; any thread.
void post(std::function<void()> work);
bool on_engine_thread();
// Whether the shell closed the controller (or never got one).
bool webview_gone();
HRESULT wrong_thread(char const* method);

// Calls the shell makes are recorded as {"ev": "call", "method": ..., ...}.
void record_call(char const* method, Json details = Json::object());

// A completion handler of the shell's that the engine is done with: counted
// as released when the engine's reference was its last, as kept when the
// shell still holds one (`stats`).
void let_go_of_completion(Ref& handler);

class Events {
public:
    HRESULT add(char const* event, void* handler, EventRegistrationToken* token);
    HRESULT remove(char const* event, EventRegistrationToken token);
    std::vector<Ref> handlers(std::string const& event) const;
    Json counts() const;
    void clear() { m_entries.clear(); }

private:
    struct Entry {
        std::string event;
        std::int64_t token;
        Ref handler;
    };
    std::vector<Entry> m_entries;
    std::int64_t m_next = 1;
};

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

class Environment;
class Controller;
class Settings;

class WebView final : public ComObject {
public:
    WebView(Environment& environment, Controller& controller);
    ~WebView() override;

    Events& events() { return m_events; }
    Settings& settings() { return *m_settings; }
    Environment& environment() { return m_environment; }
    bool closed() const { return m_closed; }
    void close();
    void set_source(std::wstring source) { m_source = std::move(source); }

    // Whether a WebResourceRequested filter the shell added covers the request.
    bool filtered(std::wstring const& uri, int context, int source_kind) const;

    // Commands of the test, on the engine's thread.
    Json fire(std::string const& event, Json const& command);

    struct Filter {
        std::wstring uri;
        int context;
        int source_kinds;
    };
    std::vector<Filter> m_filters;
    std::wstring m_source = L"about:blank";
    std::vector<std::wstring> m_scripts;

private:
    Environment& m_environment; // kept alive by m_environment_ref
    Ref m_environment_ref;
    Settings* m_settings;
    Events m_events;
    bool m_closed = false;
};

class Controller final : public ComObject {
public:
    Controller(Environment& environment, HWND parent);
    ~Controller() override;

    WebView& webview() { return *m_webview; }
    Events& events() { return m_events; }
    HWND parent() const { return m_parent; }
    bool closed() const { return m_closed; }
    void close();

    RECT m_bounds{};
    BOOL m_visible = TRUE;
    BOOL m_allow_external_drop = TRUE;
    HWND m_parent;

private:
    WebView* m_webview;
    Events m_events;
    bool m_closed = false;
};

class Environment final : public ComObject {
public:
    Environment(std::wstring user_data_folder, Json options);
    std::wstring const& user_data_folder() const { return m_user_data_folder; }
    Json const& options() const { return m_options; }
    Events& events() { return m_events; }

private:
    std::wstring m_user_data_folder;
    Json m_options;
    Events m_events;
};

class Settings final : public ComObject {
public:
    Settings();
    Json state() const { return m_values; }
    Json m_values;
};

ICoreWebView2Environment15* make_environment(std::wstring user_data_folder, Json options);

// Event argument objects, and the web resource pieces they carry.
struct ResourceRequest {
    std::optional<std::wstring> uri;
    std::optional<std::wstring> method;
    HeaderList headers;
    std::optional<std::string> body;
    int context = 0;
    int source_kind = 1;
};

// Fires WebResourceRequested and reports the answer (now, or when the shell
// completes its deferral).
Json fire_web_resource_requested(WebView& webview, Json const& command);
Json fire_navigation_starting(WebView& webview, Json const& command);
Json fire_new_window_requested(WebView& webview, Json const& command);
Json fire_web_message_received(WebView& webview, Json const& command);
Json fire_navigation_completed(WebView& webview, Json const& command);
Json fire_process_failed(WebView& webview, Json const& command);
Json fire_simple(WebView& webview, char const* event);
// NavigationStarting, then, unless cancelled, SourceChanged, ContentLoading,
// HistoryChanged, DOMContentLoaded and a successful NavigationCompleted.
Json fire_load(WebView& webview, Json const& command);
Json fire_accelerator_key(Controller& controller, Json const& command);
// BrowserProcessExited of an environment (the browser process of a failed
// web view is gone and has let go of the profile folder).
Json fire_browser_process_exited(Environment& environment, Json const& command);
// AddScriptToExecuteOnDocumentCreated completions wait while held, and go
// out in order when released.
void hold_script_completions(bool hold);
// DownloadStarting for a new download of `uri`; the engine's own file path
// is `result_file_path`. The download's state then moves on with
// move_download (StateChanged).
Json fire_download_starting(WebView& webview, Json const& command);
Json move_download(Json const& command);
Json drop_pending_requests();

void* make_response(IStream* content, int status, std::wstring reason, HeaderList headers);
Json describe_response(void* response);
HeaderList parse_header_block(std::wstring_view block);

} // namespace stand_in
