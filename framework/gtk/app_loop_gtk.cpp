#include "framework/gtk/app_loop_gtk.hpp"

#include "base/fatal.hpp"
#include "framework/gtk/glib_ptr.hpp"
#include "framework/gtk/navigation_gtk.hpp"
#include "framework/gtk/platform_gtk.hpp"
#include "framework/gtk/scheme_gtk.hpp"
#include "framework/gtk/web_view_gtk.hpp"
#include "framework/gtk/window_gtk.hpp"
#include "framework/open_windows.hpp"
#include "framework/ui_thread.hpp"

#include <csignal>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <mutex>
#include <set>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace orvane::gtk {

namespace {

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

// The GTK desktop: one GLib main loop on the main thread, its windows, and
// the web context they share.
class GtkPlatform final : public Platform {
public:
    explicit GtkPlatform(std::string identifier)
        : m_identifier(std::move(identifier))
    {
    }

    ~GtkPlatform() override { set_ui_poster(nullptr); }

private:
    Result<> do_init() override
    {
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
        // The profile folder exists, with its parents, before the web view.
        std::error_code error;
        std::filesystem::create_directories(settings.data_directory, error);
        if (error || !std::filesystem::is_directory(settings.data_directory))
            return make_error("failed to create the web view profile folder " + settings.data_directory.string() + ": "
                + (error ? error.message() : "not a folder"));
        if (::access(settings.data_directory.c_str(), W_OK) != 0)
            return make_error("the web view profile folder " + settings.data_directory.string() + " is not writable");

        register_schemes(m_context.get(), m_schemes, settings);
        // Extensions load with the first web process; later web views share
        // the context and its extensions.
        if (!settings.web_process_extensions.empty() && !m_extensions_set) {
            webkit_web_context_set_web_process_extensions_directory(m_context.get(), settings.web_process_extensions.c_str());
            webkit_web_context_set_web_process_extensions_initialization_user_data(m_context.get(),
                g_variant_new_string(settings.web_process_extension_data.c_str()));
            relay_refused_navigations(m_context.get(), [this](guint64 page) { return web_view_of_page(page); });
            m_extensions_set = true;
        }

        std::string const uri = settings.uri;
        auto parts = make_web_view(m_context.get(), std::move(settings));
        GtkWindow* window = make_gtk_window(window_spec, parts.view, *parts.webview);
        auto& impl = m_windows.add(std::make_unique<GtkWindowImpl>(window_spec.label, window, std::move(parts.webview)));
        m_sessions.push_back(std::move(parts.session));
        m_managers.push_back(std::move(parts.manager));

        g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), this);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
        g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), this);

        // The navigation handler is in place before this first load.
        webkit_web_view_load_uri(parts.view, uri.c_str());
        present_new_window(window, GTK_WIDGET(parts.view), window_spec.inner_size);
        return &impl;
    }

    Window* do_find_window(std::string_view label) override { return m_windows.find(label); }

    void do_exit_cleanup() override
    {
        m_windows.close_all([](GtkWindowImpl& window) { gtk_window_destroy(window.gtk_window()); });
        // The loop has ended and will not run again: what workers still
        // post (answers to page calls, delivery results) would meet windows
        // and web views that are gone.
        close_ui_poster();
    }

    GtkWindowImpl* find(GtkWindow* window)
    {
        return m_windows.find_if([window](GtkWindowImpl const& impl) { return impl.gtk_window() == window; });
    }

    // A process the engine started for a navigation has a page of its own;
    // with one web view it can only be that view's.
    GtkWebViewImpl* web_view_of_page(guint64 page)
    {
        GtkWebViewImpl* target = nullptr;
        for (auto const& window : m_windows) {
            if (window->gtk_webview().page_id() == page)
                target = &window->gtk_webview();
        }
        if (!target && m_windows.size() == 1)
            target = &m_windows.front().gtk_webview();
        return target;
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

void UnrefOnUi::operator()(gpointer object) const
{
    if (!object)
        return;
    if (is_ui_thread())
        g_object_unref(object);
    else
        UiQueue::instance().release_later(object);
}

std::unique_ptr<Platform> make_platform(std::string identifier)
{
    return std::make_unique<GtkPlatform>(std::move(identifier));
}

}
