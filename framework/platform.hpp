#pragma once

#include "base/result.hpp"
#include "framework/ui_thread.hpp"

#include <cassert>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

struct Size {
    int width = 0;
    int height = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Reads a request body on a worker thread, never more than `limit` bytes,
// and hands the bytes to `done` on that thread. A longer body is the error
// "request body too large", read no further than the limit.
using BodyReader = std::function<void(std::size_t limit, std::function<void(Result<std::string>)> done)>;

// A request the web view made on one of our custom schemes.
struct SchemeRequest {
    std::string method;
    std::string uri;           // as the engine reports it; the path is not decoded
    Headers headers;           // as sent, Origin included
    std::string body;          // raw bytes, when `read_body` is empty
    // Set when the body is left where it is until a handler asks for it, so
    // that a request refused by its headers costs no read.
    BodyReader read_body;
    std::string page_uri;      // the address of the page in the requesting web view
    std::string webview_label;
};

struct SchemeResponse {
    int status = 200;
    Headers headers;           // Content-Type included
    std::string body;
};

// Answers one scheme request exactly once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// A message a page posted to a named script message handler.
struct ScriptMessage {
    std::string body;          // the posted text
    std::string page_uri;      // the committed address of the top-level page, never a pending one
    std::string frame_origin;  // the origin of the document that posted it, where the platform knows it
    bool main_frame = true;
    std::string webview_label;
};
using MessageHandler = std::function<void(ScriptMessage)>;

// Why a main-frame load failed, as far as the shell cares.
struct LoadFailure {
    std::string uri;
    bool network = false;      // no network: resolution, connection, TLS, time-out
    std::string message;
};

// A download the engine is about to start, as far as the shell can tell who
// asked for it.
struct DownloadRequest {
    std::string uri;
    // The address of the document that started it, as the engine reported it
    // (the request's referrer); empty when the engine gave none.
    std::string initiator;
    // Whether the navigation that became the download came with a user
    // gesture.
    bool user_gesture = false;
};

// How an allowed download ended.
struct DownloadOutcome {
    bool finished = false;
    std::filesystem::path path;  // where the file was saved, or would have been
};

// What the engine tells about how a main-frame navigation was started.
struct NavigationInitiator {
    // The user acted for it (a click, a key), as the engine reports it.
    bool user_gesture = false;
    // The engine's own request metadata shows that a document other than
    // the top-level one started it (a frame of another origin).
    bool other_frame = false;
};

class WebView;

struct WebViewSpec {
    std::string label;
    std::string uri;
    std::filesystem::path data_directory;
    std::filesystem::path cache_directory;
    // Injected into the top-level document of every page whose address
    // matches one of `script_pages`, at document start, in this order.
    std::vector<std::string> scripts;
    // The pages that get the scripts and may post to the message handlers, as
    // "scheme://host/*" patterns (exact scheme and host, default port, any
    // path). No pattern: no page.
    std::vector<std::string> script_pages;
    std::map<std::string, SchemeHandler> schemes;
    std::map<std::string, MessageHandler> message_handlers;
    // Decides main-frame navigations (redirects included) by their address
    // text and what is known of how they were started; false cancels.
    // Absent means allow.
    std::function<bool(std::string_view address, NavigationInitiator)> decide_navigation;
    // A main-frame load failed; return true when the handler showed content
    // of its own in place of the engine's error page.
    std::function<bool(WebView&, LoadFailure const&)> on_load_failed;
    // A folder of engine extensions to load into the web processes, and the
    // text handed to them when they start; an empty folder loads none.
    std::filesystem::path web_process_extensions;
    std::string web_process_extension_data;
    // The main frame committed a new document; the one before is gone.
    std::function<void(WebView&)> on_document_replaced;
    // The user pressed a reload key (F5 or Ctrl+R) in the window; return
    // true when handled. Keys left unhandled reach the page as usual.
    std::function<bool(WebView&)> on_reload_key;
    // Downloads: each one is started only when `decide_download` allows it
    // (absent: none is), saved under a fresh name in `download_folder`, and
    // reported to `on_download_done` when it ends.
    std::function<bool(DownloadRequest const&)> decide_download;
    std::filesystem::path download_folder;
    std::function<void(DownloadOutcome const&)> on_download_done;
};

struct WindowSpec {
    std::string label;
    std::string title;
    Size inner_size;
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
};

// The public methods check the caller's side of the contract (the UI thread,
// and the arguments where they can be wrong) before the backend's `do_*`
// hook runs, so that no backend can leave a check out. The label alone may
// be read from any thread: it is fixed when the web view is made.
class WebView {
public:
    virtual ~WebView() = default;
    std::string const& label() const { return do_label(); }
    // Runs script in the top-level document.
    void evaluate_script(std::string_view script)
    {
        assert_ui_thread();
        do_evaluate_script(script);
    }
    std::string current_uri() const
    {
        assert_ui_thread();
        return do_current_uri();
    }
    void load_uri(std::string_view uri)
    {
        assert_ui_thread();
        assert(!uri.empty());
        do_load_uri(uri);
    }
    // Shows HTML as the content for `for_uri` without a navigation the
    // navigation handler would see, and without changing the address.
    void show_substitute_html(std::string_view html, std::string_view for_uri)
    {
        assert_ui_thread();
        do_show_substitute_html(html, for_uri);
    }
    // Whether the content on display is substitute HTML and no other load is
    // under way. A page that commits afterwards ends it.
    bool substitute_shown() const
    {
        assert_ui_thread();
        return do_substitute_shown();
    }

private:
    virtual std::string const& do_label() const = 0;
    virtual void do_evaluate_script(std::string_view script) = 0;
    virtual std::string do_current_uri() const = 0;
    virtual void do_load_uri(std::string_view uri) = 0;
    virtual void do_show_substitute_html(std::string_view html, std::string_view for_uri) = 0;
    virtual bool do_substitute_shown() const = 0;
};

// As for WebView: public methods check, private hooks act.
class Window {
public:
    virtual ~Window() = default;
    std::string const& label() const { return do_label(); }
    WebView& webview()
    {
        assert_ui_thread();
        return do_webview();
    }
    Result<> unminimize()
    {
        assert_ui_thread();
        return do_unminimize();
    }
    Result<> set_focus()
    {
        assert_ui_thread();
        return do_set_focus();
    }
    // The desktop's activation token of a request to come to the front
    // (from a later start); the next set_focus presents the window with it.
    void set_activation_token(std::string_view token)
    {
        assert_ui_thread();
        do_set_activation_token(token);
    }
    void close()
    {
        assert_ui_thread();
        do_close();
    }

private:
    virtual std::string const& do_label() const = 0;
    virtual WebView& do_webview() = 0;
    virtual Result<> do_unminimize() = 0;
    virtual Result<> do_set_focus() = 0;
    // A desktop without activation tokens ignores them.
    virtual void do_set_activation_token(std::string_view) { }
    virtual void do_close() = 0;
};

enum class WindowEventKind { Resized, Moved, CloseRequested, Destroyed, Focused, Blurred, ScaleChanged, ThemeChanged };

// What the platform reports back to the application while the loop runs.
class PlatformClient {
public:
    virtual ~PlatformClient() = default;
    virtual void on_loop_started() = 0;       // first iteration of the loop
    virtual void on_window_event(std::string const& label, WindowEventKind) = 0;
    virtual void on_last_window_closed() = 0;
};

// The windowing layer and event loop of one desktop. Every method is the UI
// thread's (the process's main thread); the public methods check that and
// their arguments, then call the backend's hook.
class Platform {
public:
    virtual ~Platform() = default;
    // Creates the event loop and the windowing layer.
    Result<> init()
    {
        assert_ui_thread();
        return do_init();
    }
    // Runs the loop until quit; returns the exit code.
    int run(PlatformClient& client)
    {
        assert_ui_thread();
        return do_run(client);
    }
    // Ends the loop with `code`; before the loop runs, the loop ends as soon
    // as it starts.
    void quit(int code)
    {
        assert_ui_thread();
        do_quit(code);
    }
    // A window's label names it alone among the open windows.
    Result<Window*> create_window(WindowSpec const& window, WebViewSpec webview)
    {
        assert_ui_thread();
        assert(!window.label.empty() && !do_find_window(window.label));
        return do_create_window(window, std::move(webview));
    }
    Window* find_window(std::string_view label)
    {
        assert_ui_thread();
        return do_find_window(label);
    }
    // The per-user folder for application data (on Linux $XDG_DATA_HOME).
    Result<std::filesystem::path> user_data_folder() const
    {
        assert_ui_thread();
        return do_user_data_folder();
    }
    // Closes what is left of windows and web views before the process exits.
    void exit_cleanup()
    {
        assert_ui_thread();
        do_exit_cleanup();
    }

private:
    virtual Result<> do_init() = 0;
    virtual int do_run(PlatformClient&) = 0;
    virtual void do_quit(int code) = 0;
    virtual Result<Window*> do_create_window(WindowSpec const&, WebViewSpec) = 0;
    virtual Window* do_find_window(std::string_view label) = 0;
    virtual Result<std::filesystem::path> do_user_data_folder() const = 0;
    virtual void do_exit_cleanup() = 0;
};

}
