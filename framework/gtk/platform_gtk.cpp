#include "framework/gtk/platform_gtk.hpp"

#include "base/call_timing.hpp"
#include "base/fatal.hpp"
#include "framework/download_file.hpp"
#include "framework/gesture_record.hpp"
#include "framework/gtk/glib_ptr.hpp"
#include "framework/gtk/navigation_gtk.hpp"
#include "framework/task_pool.hpp"
#include "framework/navigation.hpp"
#include "framework/open_windows.hpp"
#include "framework/reload_backoff.hpp"
#include "framework/script_pages.hpp"
#include "framework/substitute_content.hpp"
#include "framework/ui_thread.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>
#include <unistd.h>
#include <webkit/webkit.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace orvane::gtk {

namespace {

char const webview_key[] = "orvane-webview";

// What a web-process extension points a main-frame request at when it
// refuses it, and the message that tells the UI process so.
char const refused_navigation_address[] = "orvane-refused:";
char const navigation_refused_message[] = "orvane.navigation-refused";

// The script world of the script message handlers and their relay.
char const message_world[] = "orvane-messages";

// Handler names are the program's own constants, written into the relay
// script as they are.
bool is_handler_name(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

class GtkPlatform;

// The UI thread's queue. Tasks posted from other threads run in batches: a
// post wakes the loop only when no batch is waiting to run already, so a
// burst of answers from the workers costs one wake-up, not one each. Engine
// objects a worker lets go of wait here as well, without a wake-up of their
// own: they are released with the next batch, which the answer that follows
// them always brings. The queue's event source stays attached to the main
// context for the life of the process and is woken by making it ready, so a
// wake-up neither builds nor attaches a source of its own.
class UiQueue {
public:
    static UiQueue& instance()
    {
        // Never destroyed: workers may still post while the process exits.
        static UiQueue* queue = new UiQueue;
        return *queue;
    }

    void post(std::function<void()> task)
    {
        bool schedule = false;
        {
            std::lock_guard guard(m_lock);
            m_tasks.push_back(std::move(task));
            schedule = !m_scheduled;
            m_scheduled = true;
        }
        // Safe from any thread: it wakes the context when the loop sleeps.
        if (schedule)
            g_source_set_ready_time(m_source, 0);
    }

    void release_later(gpointer object)
    {
        std::lock_guard guard(m_lock);
        m_releases.push_back(object);
    }

private:
    struct Source {
        GSource base;
        UiQueue* queue;
    };

    UiQueue()
        : m_source(g_source_new(&source_funcs, sizeof(Source)))
    {
        reinterpret_cast<Source*>(m_source)->queue = this;
        g_source_set_priority(m_source, G_PRIORITY_DEFAULT);
        g_source_set_name(m_source, "orvane UI queue");
        g_source_set_ready_time(m_source, -1);
        g_source_attach(m_source, nullptr);
    }

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) noexcept
    {
        // Not ready again until the next post; a post while the batch runs
        // makes it ready once more.
        g_source_set_ready_time(source, -1);
        reinterpret_cast<Source*>(source)->queue->run_batch();
        return G_SOURCE_CONTINUE;
    }

    void run_batch()
    {
        std::vector<std::function<void()>> tasks;
        std::vector<gpointer> releases;
        {
            std::lock_guard guard(m_lock);
            tasks.swap(m_tasks);
            releases.swap(m_releases);
            m_scheduled = false;
        }
        for (auto& task : tasks)
            task();
        for (auto* object : releases)
            g_object_unref(object);
    }

    static inline GSourceFuncs source_funcs = { nullptr, nullptr, dispatch, nullptr, nullptr, nullptr };

    GSource* m_source;
    std::mutex m_lock;
    std::vector<std::function<void()>> m_tasks;
    std::vector<gpointer> m_releases;
    bool m_scheduled = false;
};

// Engine objects may hold engine state that is not thread-safe: their last
// reference goes on the UI thread.
struct UnrefOnUi {
    void operator()(gpointer object) const
    {
        if (!object)
            return;
        if (is_ui_thread())
            g_object_unref(object);
        else
            UiQueue::instance().release_later(object);
    }
};

// Reads a request body on a worker thread, never more than `limit` bytes.
Result<std::string> read_at_most(GInputStream* stream, std::size_t limit)
{
    std::string bytes;
    if (!stream)
        return bytes;
    // Page calls are small: a buffer on the stack, not a fresh zeroed one.
    std::array<char, 16 * 1024> chunk;
    while (true) {
        gsize got = 0;
        GError* raw_error = nullptr;
        if (!g_input_stream_read_all(stream, chunk.data(), chunk.size(), &got, nullptr, &raw_error)) {
            GErrorPtr error(raw_error);
            return make_error("request body could not be read");
        }
        if (bytes.size() + got > limit)
            return make_error("request body too large");
        bytes.append(chunk.data(), got);
        if (got < chunk.size())
            return bytes;
    }
}

// The longest message text the relay hands on, in UTF-16 code units: a page
// call sent by message is never near it.
constexpr std::size_t max_message_length = 1024 * 1024;

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse const& response)
{
    assert_ui_thread();
    auto bytes = g_bytes_new(response.body.data(), response.body.size());
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto scheme_response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(scheme_response.get(), static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(scheme_response.get(), value.c_str());
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(scheme_response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, scheme_response.get());
}

// Owns one pending scheme request until it is answered. A request its
// handler dropped without an answer (a call the bridge must not answer at
// all) fails as a network error instead of hanging in the engine: the page
// sees no response, only a failed request.
struct PendingRequest {
    GObjectPtr<WebKitURISchemeRequest> request;
    std::mutex lock;
    bool answered = false;
    // The call's callback id, in the benchmarks' timing build only.
    std::uint32_t timing_id = 0;

    ~PendingRequest()
    {
        if (answered)
            return;
        post_to_ui([request = std::shared_ptr<WebKitURISchemeRequest>(request.release(), GObjectUnref())] {
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered"));
            webkit_uri_scheme_request_finish_error(request.get(), error.get());
        });
    }

    void answer(SchemeResponse response)
    {
        {
            std::lock_guard guard(lock);
            if (answered)
                return;
            answered = true;
        }
        post_to_ui([request = std::shared_ptr<WebKitURISchemeRequest>(request.release(), GObjectUnref()),
                       response = std::move(response), id = timing_id] {
            finish_scheme_request(request.get(), response);
            call_timing::mark(id, call_timing::Stage::Finished);
        });
    }
};

// Schemes whose refusal hands the address to the desktop.
bool is_handed_off_scheme(std::string_view address)
{
    for (std::string_view scheme : { "http:", "https:", "mailto:", "tel:" }) {
        if (address.size() >= scheme.size() && g_ascii_strncasecmp(address.data(), scheme.data(), scheme.size()) == 0)
            return true;
    }
    return false;
}

class GtkWebViewImpl final : public WebView {
public:
    GtkWebViewImpl(WebViewSpec settings, WebKitWebView* view)
        : m_spec(std::move(settings))
        , m_pages(m_spec.script_pages)
        , m_view(WEBKIT_WEB_VIEW(g_object_ref(view)))
    {
        g_object_set_data(G_OBJECT(m_view), webview_key, this);
    }
    ~GtkWebViewImpl() override
    {
        if (m_reload_timer)
            g_source_remove(m_reload_timer);
        g_object_set_data(G_OBJECT(m_view), webview_key, nullptr);
        g_signal_handlers_disconnect_by_data(m_view, this);
        if (m_content_manager)
            g_signal_handlers_disconnect_by_data(m_content_manager, this);
        g_object_unref(m_view);
    }

    std::string const& do_label() const override { return m_spec.label; }

    guint64 page_id() const { return webkit_web_view_get_page_id(m_view); }

    // Runs the navigation road for an address the navigation guard refused
    // in the web process, for its side effect (the hand-off); the answer is
    // already known. `fetch_site` and `fetch_user` are the request's own
    // fetch metadata, empty when it had none.
    void redecide(char const* uri, char const* fetch_site, char const* fetch_user)
    {
        if (!m_spec.decide_navigation || !uri)
            return;
        NavigationInitiator initiator;
        initiator.user_gesture = g_strcmp0(fetch_user, "?1") == 0 || m_gestures.user_gesture_for(uri, GestureRecord::Match::IgnoringFragment);
        initiator.other_frame = started_by_other_frame(m_allowed_uri, uri, fetch_site ? fetch_site : "");
        m_spec.decide_navigation(uri, initiator);
    }

    // Only a document of the script pages runs it: an answer or a channel
    // message meant for the shell's pages never reaches another document
    // that took their place meanwhile.
    void do_evaluate_script(std::string_view script) override
    {
        assert_ui_thread();
        auto const wrapped = m_pages.wrap(script);
        webkit_web_view_evaluate_javascript(m_view, wrapped.data(), static_cast<gssize>(wrapped.size()), nullptr,
            nullptr, nullptr, nullptr, nullptr);
    }

    std::string do_current_uri() const override
    {
        char const* uri = webkit_web_view_get_uri(m_view);
        return uri ? uri : "";
    }

    void do_load_uri(std::string_view uri) override
    {
        assert_ui_thread();
        webkit_web_view_load_uri(m_view, std::string(uri).c_str());
    }

    void do_show_substitute_html(std::string_view html, std::string_view for_uri) override
    {
        assert_ui_thread();
        std::string const content(html);
        std::string const address(for_uri);
        m_substitute.asked();
        webkit_web_view_load_alternate_html(m_view, content.c_str(), address.c_str(), address.c_str());
    }

    bool do_substitute_shown() const override
    {
        return m_substitute.shown(webkit_web_view_is_loading(m_view) != FALSE);
    }

    // F5 and Ctrl+R, seen before the web view; handled only when the
    // reload-key handler takes them, otherwise they reach the page.
    gboolean reload_key() noexcept
    {
        if (!m_spec.on_reload_key)
            return FALSE;
        return m_spec.on_reload_key(*this) ? TRUE : FALSE;
    }

    void attach(WebKitUserContentManager* manager)
    {
        m_content_manager = manager;
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
        g_signal_connect(m_view, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        // The message handlers live in a script world of their own, reached
        // only through a relay injected into the top-level documents of the
        // script pages: in the page's world the engine would hand them to
        // every frame, foreign ones included, and it tells the receiver
        // nothing about the sender. The relay adds the origin of the document
        // it was injected into, read at that document's start, out of the
        // page's reach: a message is judged by the document that posted it,
        // never by an address the web view may be loading meanwhile.
        // Page scripts post with
        //   document.dispatchEvent(new CustomEvent('orvane-message:<name>', {detail: text}))
        for (auto const& [name, handler] : m_spec.message_handlers) {
            assert(is_handler_name(name));
            if (!is_handler_name(name))
                continue;
            webkit_user_content_manager_register_script_message_handler(manager, name.c_str(), message_world);
            std::string const signal = "script-message-received::" + name;
            g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), this);
            std::string const relay = "(function () { const handler = window.webkit.messageHandlers['" + name
                + "']; const origin = window.location.origin; document.addEventListener('orvane-message:" + name
                + "', function (event) { if (typeof event.detail === 'string' && event.detail.length <= "
                + std::to_string(max_message_length) + ") handler.postMessage({origin: origin, body: event.detail}); }); })();";
            WebKitUserScript* script = webkit_user_script_new_for_world(m_pages.wrap(relay).c_str(),
                WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, message_world,
                m_pages.list(), nullptr);
            webkit_user_content_manager_add_script(manager, script);
            webkit_user_script_unref(script);
        }
    }

    void handle_scheme_request(WebKitURISchemeRequest* request) noexcept
    {
        [[maybe_unused]] auto const arrived = call_timing::now();
        char const* scheme = webkit_uri_scheme_request_get_scheme(request);
        auto const handler = m_spec.schemes.find(scheme ? scheme : "");
        auto pending = std::make_shared<PendingRequest>();
        pending->request = retain(request);
        if (handler == m_spec.schemes.end()) {
            pending->answer(SchemeResponse { 404, { { "Content-Type", "text/plain" } }, "unknown scheme" });
            return;
        }

        SchemeRequest incoming;
        char const* method = webkit_uri_scheme_request_get_http_method(request);
        incoming.method = method ? method : "GET";
        char const* uri = webkit_uri_scheme_request_get_uri(request);
        incoming.uri = uri ? uri : "";
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            soup_message_headers_foreach(
                headers,
                [](char const* name, char const* value, gpointer data) {
                    static_cast<Headers*>(data)->emplace_back(name, value);
                },
                &incoming.headers);
        }
#if defined(ORVANE_CALL_TIMING) && ORVANE_CALL_TIMING
        for (auto const& [name, value] : incoming.headers) {
            if (g_ascii_strcasecmp(name.c_str(), "Corvid-Callback") == 0)
                pending->timing_id = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        }
        call_timing::mark(pending->timing_id, call_timing::Stage::Arrived, arrived);
#endif
        // The body stays with the engine until the handler asks for it.
        std::shared_ptr<WebKitURISchemeRequest> held(retain(request).release(), UnrefOnUi());
        incoming.read_body = [held, id = pending->timing_id](std::size_t limit,
                                 std::function<void(Result<std::string>)> done) {
            assert_ui_thread();
            std::shared_ptr<GInputStream> body(webkit_uri_scheme_request_get_http_body(held.get()), UnrefOnUi());
            TaskPool::shared().post([body = std::move(body), limit, done = std::move(done), id]() mutable {
                call_timing::mark(id, call_timing::Stage::ReadStarted);
                auto bytes = read_at_most(body.get(), limit);
                body.reset();
                done(std::move(bytes));
            });
        };
        incoming.page_uri = current_uri();
        incoming.webview_label = m_spec.label;
        handler->second(std::move(incoming), [pending](SchemeResponse response) { pending->answer(std::move(response)); });
    }

private:
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
        gpointer data) noexcept
    {
        auto* self = static_cast<GtkWebViewImpl*>(data);
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            self->record_navigation(action);
            if (!is_main_frame_navigation(view, action))
                return FALSE;
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            if (!self->m_spec.decide_navigation || !uri || self->m_spec.decide_navigation(uri, self->initiator_of(action, request)))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // New windows are swallowed: nothing opens, ever.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // The engine's own main-frame flag, known once a response
            // arrives: a main-frame document the navigation road refuses is
            // never shown, whatever let its request through.
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || !self->m_spec.decide_navigation)
                return FALSE;
            WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
            char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            if (!uri || self->m_spec.decide_navigation(uri, self->recent_initiator(uri)))
                return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        default:
            return FALSE;
        }
    }

    // Navigations of every frame, so that a download, or a navigation the
    // guard refused out of sight, can be told whether the user asked for it.
    void record_navigation(WebKitNavigationAction* action)
    {
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        if (!uri)
            return;
        m_gestures.navigation(uri, webkit_navigation_action_is_user_gesture(action) != FALSE);
    }

public:
    // Every download of the view's session comes here before anything is
    // written: refused ones are cancelled, allowed ones get a fresh file in
    // the download folder and report how they ended.
    void on_download_started(WebKitDownload* download)
    {
        WebKitURIRequest* request = webkit_download_get_request(download);
        char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        DownloadRequest asked;
        asked.uri = uri ? uri : "";
        SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
        if (char const* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr)
            asked.initiator = referrer;
        // WebKitGTK reports the gesture with each navigation: no input is counted.
        asked.user_gesture = m_gestures.download_has_gesture(asked.uri, std::nullopt);
        if (!m_spec.decide_download || m_spec.download_folder.empty() || !m_spec.decide_download(asked)) {
            webkit_download_cancel(download);
            return;
        }
        auto* watch = new DownloadWatch { m_spec.download_folder, m_spec.on_download_done, {}, false };
        g_object_set_data_full(G_OBJECT(download), "orvane-download", watch,
            [](gpointer data) { delete static_cast<DownloadWatch*>(data); });
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
        g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), watch);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), watch);
    }

private:
    struct DownloadWatch {
        std::filesystem::path folder;
        std::function<void(DownloadOutcome const&)> done;
        std::filesystem::path path;
        bool failed = false;
    };

    static gboolean on_decide_destination(WebKitDownload* download, char const* suggested, gpointer data) noexcept
    {
        auto* watch = static_cast<DownloadWatch*>(data);
        std::error_code error;
        std::filesystem::create_directories(watch->folder, error);
        watch->path = free_download_path(watch->folder, download_file_name(suggested ? suggested : ""),
            [](std::filesystem::path const& path) {
                std::error_code ignored;
                return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
            });
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, watch->path.c_str());
        return TRUE;
    }

    static void on_download_failed(WebKitDownload*, GError*, gpointer data) noexcept
    {
        static_cast<DownloadWatch*>(data)->failed = true;
    }

    static void on_download_finished(WebKitDownload*, gpointer data) noexcept
    {
        auto* watch = static_cast<DownloadWatch*>(data);
        if (watch->done)
            watch->done(DownloadOutcome { !watch->failed, watch->path });
    }

    NavigationInitiator recent_initiator(std::string_view uri) const
    {
        NavigationInitiator initiator;
        initiator.user_gesture = m_gestures.user_gesture_for(uri, GestureRecord::Match::IgnoringFragment);
        return initiator;
    }

    // A redirect carries its own fetch metadata, computed by the engine from
    // the document that started the navigation.
    NavigationInitiator initiator_of(WebKitNavigationAction* action, WebKitURIRequest* request) const
    {
        char const* uri = webkit_uri_request_get_uri(request);
        SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
        char const* site = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Site") : nullptr;
        char const* user = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-User") : nullptr;
        NavigationInitiator initiator;
        initiator.user_gesture = webkit_navigation_action_is_user_gesture(action) || g_strcmp0(user, "?1") == 0;
        initiator.other_frame = started_by_other_frame(m_allowed_uri, uri ? uri : "", site ? site : "");
        return initiator;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept
    {
        // window.open with a user gesture reaches only this signal.
        return nullptr;
    }

    // Whether the navigation road refuses an address the main frame reached
    // without a request, a response or a failure the shell could stop it at.
    // Only schemes the road never hands off are asked, so asking opens
    // nothing.
    bool refuses_silently(char const* uri) const
    {
        return uri && m_spec.decide_navigation && !is_handed_off_scheme(uri) && !m_spec.decide_navigation(uri, {});
    }

    // The main frame committed a document the road refuses. Only about:blank
    // gets this far: the engine makes it in the web process with no request,
    // no response and nothing that tells the UI process which frame asked for
    // it before it is shown. The window goes back to the page it showed, from
    // the engine's page cache where it is kept, with its state intact;
    // otherwise that address is loaded again.
    void undo_refused_commit()
    {
        // Another navigation may have taken its place already.
        if (!refuses_silently(webkit_web_view_get_uri(m_view)))
            return;
        // The entry before is the page left when it carries its address (a
        // frame's own navigations add entries of the same address); after a
        // replacement it is an older page.
        WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(m_view);
        WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(history);
        if (back && !m_allowed_uri.empty() && m_allowed_uri == webkit_back_forward_list_item_get_uri(back)) {
            webkit_web_view_go_to_back_forward_list_item(m_view, back);
            return;
        }
        webkit_web_view_load_uri(m_view, m_allowed_uri.empty() ? m_spec.uri.c_str() : m_allowed_uri.c_str());
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept
    {
        if (event != WEBKIT_LOAD_COMMITTED)
            return;
        auto* self = static_cast<GtkWebViewImpl*>(data);
        if (self->m_spec.on_document_replaced)
            self->m_spec.on_document_replaced(*self);
        char const* uri = webkit_web_view_get_uri(view);
        if (self->refuses_silently(uri)) {
            self->m_substitute.reset();
            // Left to the loop: the engine is still reporting this commit.
            // The view is held until then; the shell's side of it may be
            // gone by that time.
            g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer held) -> gboolean {
                if (auto* impl = static_cast<GtkWebViewImpl*>(g_object_get_data(G_OBJECT(held), webview_key)))
                    impl->undo_refused_commit();
                return G_SOURCE_REMOVE;
            }, g_object_ref(view), g_object_unref);
            return;
        }
        self->m_allowed_uri = uri ? uri : "";
        self->m_committed_once = true;
        self->m_substitute.committed();
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error, gpointer data) noexcept
    {
        auto* self = static_cast<GtkWebViewImpl*>(data);
        self->m_substitute.load_ended(false);
        // A main-frame request the navigation guard refused in the web
        // process: the page stays, and nothing is shown for it.
        if (failing_uri && g_str_equal(failing_uri, refused_navigation_address))
            return TRUE;
        // A main-frame load of a scheme the engine cannot show (ftp:, ws:)
        // gets no fetch metadata and no response, so it is only seen here,
        // when it fails. If the navigation road refuses it, the page stays as
        // it was instead of giving way to the engine's error page.
        if (self->refuses_silently(failing_uri))
            return TRUE;
        // An e-mail or telephone address is let through at first, since
        // nothing says which frame asked for it; only a main-frame load of it
        // fails here, as one the engine cannot show. The road runs now, for
        // its hand-off, and the page stays. A navigation refused earlier (a
        // redirect) never reaches this: the engine reports it as an
        // interruption.
        if (self->m_spec.decide_navigation && error && is_mail_or_telephone_address(failing_uri)
            && g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
            self->m_spec.decide_navigation(failing_uri, self->recent_initiator(failing_uri));
            return TRUE;
        }
        if (!error)
            return FALSE;
        LoadFailure failure;
        failure.uri = failing_uri ? failing_uri : "";
        failure.message = error->message ? error->message : "";
        // A load the shell or a newer navigation stopped is reported as
        // WebKit's own "cancelled"; a refused navigation as a policy error.
        // The network stack reports a connection or TLS handshake that timed
        // out as a cancelled GIO operation: that one is a network failure.
        bool const cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
        failure.network = !cancelled
            && (error->domain == WEBKIT_NETWORK_ERROR || error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR
                || error->domain == G_TLS_ERROR);
        // A main-frame request that left undecided (under a plain http
        // top-level document nothing tells it from a sub-resource) and got
        // no response at all: the road decides it now, hands it off if it
        // refuses it, and the page stays.
        if (failure.network && failing_uri && is_handed_off_scheme(failing_uri) && self->m_spec.decide_navigation
            && !self->m_spec.decide_navigation(failing_uri, self->recent_initiator(failing_uri)))
            return TRUE;
        if (self->m_spec.on_load_failed && self->m_spec.on_load_failed(*self, failure))
            return TRUE;
        // Whatever else failed, the engine's error page never takes the place
        // of a page the window already shows.
        return self->m_committed_once ? TRUE : FALSE;
    }

    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept
    {
        auto* self = static_cast<GtkWebViewImpl*>(data);
        if (!self->m_committed_once)
            report_fatal(reason == WEBKIT_WEB_PROCESS_CRASHED ? "the web process could not start: it crashed"
                                                              : "the web process could not start: it was terminated");
        // A page that ran once comes back on reload; one that keeps ending
        // its process comes back later each time.
        auto const wait = std::chrono::duration_cast<std::chrono::milliseconds>(self->m_reload_backoff.next_wait());
        if (wait.count() == 0) {
            webkit_web_view_reload(view);
            return;
        }
        if (self->m_reload_timer)
            g_source_remove(self->m_reload_timer);
        self->m_reload_timer = g_timeout_add(static_cast<guint>(wait.count()), [](gpointer data) -> gboolean {
            auto* impl = static_cast<GtkWebViewImpl*>(data);
            impl->m_reload_timer = 0;
            webkit_web_view_reload(impl->m_view);
            return G_SOURCE_REMOVE;
        }, self);
    }

    static void on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer data) noexcept
    {
        auto* self = static_cast<GtkWebViewImpl*>(data);
        // The signal detail names the handler; all our handlers are looked up
        // by the name the page used, which the detail carries.
        GSignalInvocationHint* hint = g_signal_get_invocation_hint(self->m_content_manager);
        char const* detail = hint ? g_quark_to_string(hint->detail) : nullptr;
        auto const handler = self->m_spec.message_handlers.find(detail ? detail : "");
        if (handler == self->m_spec.message_handlers.end())
            return;
        // Only the relay posts here: an object with the sender's origin and
        // the text.
        if (!jsc_value_is_object(value))
            return;
        auto const text_of = [value](char const* property) -> std::optional<std::string> {
            auto member = adopt(jsc_value_object_get_property(value, property));
            if (!member || !jsc_value_is_string(member.get()))
                return std::nullopt;
            GCharPtr text(jsc_value_to_string(member.get()));
            return text ? std::optional<std::string>(text.get()) : std::nullopt;
        };
        auto origin = text_of("origin");
        auto body = text_of("body");
        if (!origin || !body)
            return;
        ScriptMessage message;
        message.body = std::move(*body);
        message.frame_origin = std::move(*origin);
        message.page_uri = self->m_allowed_uri;
        message.webview_label = self->m_spec.label;
        handler->second(std::move(message));
    }

    WebViewSpec m_spec;
    ScriptPages m_pages;
    // Held, so the view outlives this object even when its window is
    // destroyed first (at exit the windows go before the shell's side).
    WebKitWebView* m_view;
    WebKitUserContentManager* m_content_manager = nullptr;
    bool m_committed_once = false;
    // Every frame's navigations are recorded: the engine gives each its
    // gesture flag, and a download follows its navigation within the minute.
    GestureRecord m_gestures { { 64, std::chrono::seconds(60), std::chrono::seconds(0) } };
    // The address of the last main-frame document the road allowed.
    std::string m_allowed_uri;
    ReloadBackoff m_reload_backoff;
    guint m_reload_timer = 0;
    SubstituteContent m_substitute;
};

class GtkWindowImpl final : public Window {
public:
    GtkWindowImpl(std::string label, GtkWindow* window, std::unique_ptr<GtkWebViewImpl> webview)
        : m_label(std::move(label))
        , m_window(window)
        , m_webview(std::move(webview))
    {
    }

    std::string const& do_label() const override { return m_label; }
    WebView& do_webview() override { return *m_webview; }
    GtkWebViewImpl& gtk_webview() { return *m_webview; }
    GtkWindow* gtk_window() const { return m_window; }

    Result<> do_unminimize() override
    {
        assert_ui_thread();
        gtk_window_unminimize(m_window);
        return {};
    }

    Result<> do_set_focus() override
    {
        assert_ui_thread();
        // With the desktop's token (an X11 startup id carries the time of
        // the user's action; on Wayland it is the activation token), the
        // window manager lets the window come to the front.
        if (!m_activation_token.empty()) {
            hand_over_activation_token(m_activation_token);
            m_activation_token.clear();
        }
        gtk_window_present(m_window);
        return {};
    }

    void do_set_activation_token(std::string_view token) override
    {
        assert_ui_thread();
        m_activation_token = token;
    }

    void do_close() override
    {
        assert_ui_thread();
        gtk_window_destroy(m_window);
    }

private:
    // Gives the token to the next gtk_window_present. On Wayland a startup id
    // set on a shown window does not reach the compositor with the present
    // (GTK 4.8 sends nothing; later versions activate with it, and then the
    // present asks the compositor for a token of its own, which a window
    // without focus is not granted). The present takes the display's pending
    // token instead of asking for one: the compositor raises and focuses the
    // window, minimised or not, when the token is valid, and ignores it
    // otherwise.
    void hand_over_activation_token(std::string const& token)
    {
#ifdef GDK_WINDOWING_WAYLAND
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        if (GDK_IS_WAYLAND_DISPLAY(display)) {
            // Deprecated from GTK 4.10 in favour of the toplevel's startup
            // id, which activates at once and still leaves the present to
            // ask for a token of its own.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_wayland_display_set_startup_notification_id(display, token.c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
            return;
        }
#endif
        gtk_window_set_startup_id(m_window, token.c_str());
    }

    std::string m_label;
    GtkWindow* m_window;
    std::unique_ptr<GtkWebViewImpl> m_webview;
    std::string m_activation_token;
};

class GtkPlatform final : public Platform {
public:
    explicit GtkPlatform(std::string identifier)
        : m_identifier(std::move(identifier))
    {
    }

    ~GtkPlatform() override
    {
        set_ui_poster(nullptr);
    }

    Result<> do_init() override
    {
        assert_ui_thread();
        // A fatal error of the windowing or web layer (GLib's ERROR level,
        // which ends the process anyway) ends it through the shell's single
        // fatal path, with its failure line.
        g_log_set_writer_func(
            [](GLogLevelFlags level, GLogField const* fields, gsize count, gpointer data) noexcept -> GLogWriterOutput {
                if (level & G_LOG_LEVEL_ERROR) {
                    for (gsize i = 0; i < count; ++i) {
                        if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
                            report_fatal(std::string("the windowing or web layer failed: ")
                                + static_cast<char const*>(fields[i].value));
                    }
                    report_fatal("the windowing or web layer failed");
                }
                return g_log_writer_default(level, fields, count, data);
            },
            nullptr, nullptr);
        g_set_prgname(m_identifier.c_str());
        if (!gtk_init_check())
            return make_error("failed to initialize GTK: cannot open the display");
        // Windows that set no icon of their own take the installed theme icon
        // named after the application identifier.
        gtk_window_set_default_icon_name(m_identifier.c_str());
        // The queue's source is attached here, on the UI thread, before
        // anything can be posted to it.
        UiQueue::instance();
        set_ui_poster([](std::function<void()> task) { UiQueue::instance().post(std::move(task)); });
        m_context = adopt(webkit_web_context_new());
        return {};
    }

    int do_run(PlatformClient& client) override
    {
        assert_ui_thread();
        m_client = &client;
        m_loop = g_main_loop_new(nullptr, FALSE);
        g_idle_add(
            [](gpointer data) -> gboolean {
                static_cast<GtkPlatform*>(data)->m_client->on_loop_started();
                return G_SOURCE_REMOVE;
            },
            this);
        // SIGTERM and SIGINT end the loop like the desktop's quit request:
        // the exit event, the clean-up and status 0, with the profile kept.
        guint const terminate = g_unix_signal_add(SIGTERM, on_quit_signal, this);
        guint const interrupt = g_unix_signal_add(SIGINT, on_quit_signal, this);
        if (!m_quit_requested)
            g_main_loop_run(m_loop);
        g_source_remove(terminate);
        g_source_remove(interrupt);
        g_main_loop_unref(m_loop);
        m_loop = nullptr;
        m_client = nullptr;
        return m_exit_code;
    }

    static gboolean on_quit_signal(gpointer data) noexcept
    {
        static_cast<GtkPlatform*>(data)->quit(0);
        return G_SOURCE_CONTINUE;
    }

    void do_quit(int code) override
    {
        m_exit_code = code;
        m_quit_requested = true;
        if (m_loop)
            g_main_loop_quit(m_loop);
    }

    Result<std::filesystem::path> do_user_data_folder() const override
    {
        char const* folder = g_get_user_data_dir();
        if (!folder || !*folder)
            return make_error("the user data folder cannot be resolved");
        return std::filesystem::path(folder);
    }

    Result<Window*> do_create_window(WindowSpec const& window_spec, WebViewSpec settings) override
    {
        assert_ui_thread();
        // The profile folder exists, with its parents, before the web view.
        std::error_code error;
        std::filesystem::create_directories(settings.data_directory, error);
        if (error || !std::filesystem::is_directory(settings.data_directory))
            return make_error("failed to create the web view profile folder " + settings.data_directory.string() + ": "
                + (error ? error.message() : "not a folder"));
        if (::access(settings.data_directory.c_str(), W_OK) != 0)
            return make_error("the web view profile folder " + settings.data_directory.string() + " is not writable");

        register_schemes(settings);

        auto session = adopt(webkit_network_session_new(settings.data_directory.c_str(), settings.cache_directory.c_str()));
        g_signal_connect(session.get(), "download-started", G_CALLBACK(on_download_started), nullptr);
        // Local storage persists with the data folder alone; cookies need
        // persistent storage set explicitly.
        auto const cookies = (settings.data_directory / "cookies.sqlite").string();
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
            cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

        // Extensions load with the first web process; later web views share
        // the context and its extensions.
        if (!settings.web_process_extensions.empty() && !m_extensions_set) {
            webkit_web_context_set_web_process_extensions_directory(m_context.get(), settings.web_process_extensions.c_str());
            webkit_web_context_set_web_process_extensions_initialization_user_data(m_context.get(),
                g_variant_new_string(settings.web_process_extension_data.c_str()));
            g_signal_connect(m_context.get(), "user-message-received", G_CALLBACK(on_extension_message), this);
            m_extensions_set = true;
        }

        // The scripts carry the invoke key: the engine injects them only into
        // documents whose address matches a script page.
        auto manager = adopt(webkit_user_content_manager_new());
        ScriptPages const pages(settings.script_pages);
        for (auto const& script : settings.scripts) {
            WebKitUserScript* user_script = webkit_user_script_new(pages.wrap(script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages.list(), nullptr);
            webkit_user_content_manager_add_script(manager.get(), user_script);
            webkit_user_script_unref(user_script);
        }

        WebKitSettings* engine_settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(engine_settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(engine_settings, FALSE);
        webkit_settings_set_enable_javascript(engine_settings, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(engine_settings, FALSE);
        webkit_settings_set_media_playback_requires_user_gesture(engine_settings, FALSE);
        WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.get(), "web-context",
            m_context.get(), "user-content-manager", manager.get(), "settings", engine_settings, "website-policies", policies,
            "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, nullptr));
        g_object_unref(engine_settings);
        g_object_unref(policies);

        GtkWidget* window = gtk_window_new();
        gtk_window_set_title(GTK_WINDOW(window), window_spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), window_spec.inner_size.width, window_spec.inner_size.height);
        if (window_spec.min_inner_size)
            gtk_widget_set_size_request(GTK_WIDGET(view), window_spec.min_inner_size->width, window_spec.min_inner_size->height);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
        // Screen readers name the web view after the window, not after its
        // widget class. A named group: newer GTK follows ARIA, which gives a
        // generic element (the web view's own role) no name at all.
        gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_LABEL, window_spec.title.c_str(), -1);
        block_file_drops(window);
        block_pinch_zoom(GTK_WIDGET(view));

        std::string const uri = settings.uri;
        auto webview = std::make_unique<GtkWebViewImpl>(std::move(settings), view);
        webview->attach(manager.get());
        add_reload_keys(window, webview.get());
        auto impl = std::make_unique<GtkWindowImpl>(window_spec.label, GTK_WINDOW(window), std::move(webview));
        auto* result = &m_windows.add(std::move(impl));
        m_sessions.push_back(std::move(session));
        m_managers.push_back(std::move(manager));

        g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), this);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
        g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), this);

        // The navigation handler is in place before this first load.
        webkit_web_view_load_uri(view, uri.c_str());
        gtk_widget_realize(window);
        add_title_bar_to_default_size(GTK_WINDOW(window), GTK_WIDGET(view), window_spec.inner_size.width,
            window_spec.inner_size.height);
        gtk_window_present(GTK_WINDOW(window));
        return result;
    }

    Window* do_find_window(std::string_view label) override { return m_windows.find(label); }

    void do_exit_cleanup() override
    {
        assert_ui_thread();
        m_windows.close_all([](GtkWindowImpl& window) { gtk_window_destroy(window.gtk_window()); });
        // The loop has ended and will not run again: what workers still
        // post (answers to page calls, delivery results) would meet windows
        // and web views that are gone.
        close_ui_poster();
    }

private:
    GtkWindowImpl* find(GtkWindow* window)
    {
        return m_windows.find_if([window](GtkWindowImpl const& impl) { return impl.gtk_window() == window; });
    }

    void register_schemes(WebViewSpec const& settings)
    {
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
        for (auto const& [scheme, handler] : settings.schemes) {
            if (!m_schemes.insert(scheme).second)
                continue;
            webkit_web_context_register_uri_scheme(
                m_context.get(), scheme.c_str(),
                [](WebKitURISchemeRequest* request, gpointer) {
                    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
                    auto* impl = view ? static_cast<GtkWebViewImpl*>(g_object_get_data(G_OBJECT(view), webview_key)) : nullptr;
                    if (!impl) {
                        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no web view"));
                        webkit_uri_scheme_request_finish_error(request, error.get());
                        return;
                    }
                    impl->handle_scheme_request(request);
                },
                nullptr, nullptr);
            // Secure and CORS-enabled, so https pages may fetch from it; not
            // "local", which would break fetch from https pages.
            webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        }
    }

    static void block_file_drops(GtkWidget* window)
    {
        // Files dropped on the window are taken here, in the capture phase,
        // before the web view's own drop target could hand them to the page.
        // Other drags (in-page drag and drop) carry no file list and pass.
        GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
        g_signal_connect(target, "drop", G_CALLBACK(+[](GtkDropTarget*, GValue const*, double, double, gpointer) -> gboolean {
            return TRUE;
        }),
            nullptr);
        gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(target));
    }

    // The window's default size is the content's size. Where GTK draws the
    // title bar itself (client-side decorations: GNOME's compositor, weston),
    // realizing the window gives it a header bar, which the default size
    // would count; where the desktop draws the frame there is none.
    static void add_title_bar_to_default_size(GtkWindow* window, GtkWidget* content, int width, int height)
    {
        int title_bar = 0;
        for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(window)); child;
             child = gtk_widget_get_next_sibling(child)) {
            if (child == content || !gtk_widget_get_visible(child) || !gtk_widget_has_css_class(child, "titlebar"))
                continue;
            int natural = 0;
            gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, nullptr, &natural, nullptr, nullptr);
            title_bar += natural;
        }
        if (title_bar > 0)
            gtk_window_set_default_size(window, width, height + title_bar);
    }

    // Pinch zoom is off like keyboard and wheel zoom: the web view's own
    // zoom gesture (touchscreen and touchpad pinch) is given no events.
    static void block_pinch_zoom(GtkWidget* view)
    {
        GListModel* controllers = gtk_widget_observe_controllers(view);
        for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
            auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
            if (GTK_IS_GESTURE_ZOOM(controller))
                gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_NONE);
            g_object_unref(controller);
        }
        g_object_unref(controllers);
    }

    static void add_reload_keys(GtkWidget* window, GtkWebViewImpl* webview)
    {
        // In the capture phase, so the window sees the keys before the web
        // view; a callback that declines lets them go on to the page.
        GtkEventController* controller = gtk_shortcut_controller_new();
        gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
        GtkShortcutAction* action = gtk_callback_action_new(
            [](GtkWidget*, GVariant*, gpointer data) noexcept -> gboolean {
                return static_cast<GtkWebViewImpl*>(data)->reload_key();
            },
            webview, nullptr);
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller),
            gtk_shortcut_new(gtk_shortcut_trigger_parse_string("F5|<Control>r"), action));
        gtk_widget_add_controller(window, controller);
    }

    // The navigation guard refused a main-frame navigation before its
    // request left: the navigation road runs again here for its hand-off.
    static gboolean on_extension_message(WebKitWebContext*, WebKitUserMessage* message, gpointer data) noexcept
    {
        auto* self = static_cast<GtkPlatform*>(data);
        if (g_strcmp0(webkit_user_message_get_name(message), navigation_refused_message) != 0)
            return FALSE;
        GVariant* parameters = webkit_user_message_get_parameters(message);
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tsss)")))
            return TRUE;
        guint64 page = 0;
        char const* uri = nullptr;
        char const* fetch_site = nullptr;
        char const* fetch_user = nullptr;
        g_variant_get(parameters, "(t&s&s&s)", &page, &uri, &fetch_site, &fetch_user);
        // A process the engine started for the navigation has a page of its
        // own; with one web view it can only be that view's.
        GtkWebViewImpl* target = nullptr;
        for (auto const& window : self->m_windows) {
            if (window->gtk_webview().page_id() == page)
                target = &window->gtk_webview();
        }
        if (!target && self->m_windows.size() == 1)
            target = &self->m_windows.front().gtk_webview();
        if (target)
            target->redecide(uri, fetch_site, fetch_user);
        return TRUE;
    }

    // A download nobody can account for (no web view, or one the shell does
    // not know) is cancelled before it writes anything.
    static void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) noexcept
    {
        WebKitWebView* view = webkit_download_get_web_view(download);
        auto* impl = view ? static_cast<GtkWebViewImpl*>(g_object_get_data(G_OBJECT(view), webview_key)) : nullptr;
        if (!impl) {
            webkit_download_cancel(download);
            return;
        }
        impl->on_download_started(download);
    }

    static gboolean on_close_request(GtkWindow* window, gpointer data) noexcept
    {
        auto* self = static_cast<GtkPlatform*>(data);
        if (auto* impl = self->find(window); impl && self->m_client)
            self->m_client->on_window_event(impl->label(), WindowEventKind::CloseRequested);
        return FALSE;
    }

    static void on_active_changed(GtkWindow* window, GParamSpec*, gpointer data) noexcept
    {
        auto* self = static_cast<GtkPlatform*>(data);
        if (auto* impl = self->find(window); impl && self->m_client)
            self->m_client->on_window_event(impl->label(),
                gtk_window_is_active(window) ? WindowEventKind::Focused : WindowEventKind::Blurred);
    }

    static void on_destroy(GtkWindow* window, gpointer data) noexcept
    {
        auto* self = static_cast<GtkPlatform*>(data);
        if (auto* impl = self->find(window))
            self->m_windows.remove(*impl, self->m_client);
    }

    std::string m_identifier;
    GObjectPtr<WebKitWebContext> m_context;
    std::set<std::string> m_schemes;
    OpenWindows<GtkWindowImpl> m_windows;
    std::vector<GObjectPtr<WebKitNetworkSession>> m_sessions;
    std::vector<GObjectPtr<WebKitUserContentManager>> m_managers;
    PlatformClient* m_client = nullptr;
    GMainLoop* m_loop = nullptr;
    int m_exit_code = 0;
    bool m_quit_requested = false;
    bool m_extensions_set = false;
};

}

std::unique_ptr<Platform> make_platform(std::string identifier)
{
    return std::make_unique<GtkPlatform>(std::move(identifier));
}

}
