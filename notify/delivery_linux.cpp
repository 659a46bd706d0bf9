#include "notify/delivery_linux.hpp"

#include "base/thread.hpp"
#include "notify/feature.hpp"

#include <libnotify/notify.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::notify {

namespace {

constexpr char const* notifications_bus_name = "org.freedesktop.Notifications";
// The action key of the notification body; buttons get "button-<index>",
// so a page's own action ids can never collide with it.
constexpr char const* body_action_key = "default";
constexpr char const* body_action_label = "Ouvrir";
constexpr std::string_view button_key_prefix = "button-";

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// libnotify keeps one process-wide proxy for the notification service, and
// its signals arrive on the main context that was the thread default when
// the proxy was made. So every libnotify call runs on one service thread
// with a main context of its own, which also keeps every notification that
// waits for its response: no thread waits for a user.
class NotificationService {
public:
    static NotificationService& instance()
    {
        // Never destroyed: waiting threads may outlive static destruction.
        static NotificationService* service = new NotificationService();
        s_started.store(true, std::memory_order_release);
        return *service;
    }

    // Whether the service thread runs: from then on a post returns at once.
    // Starting it waits for the bus, which is left to a worker.
    static bool started() { return s_started.load(std::memory_order_acquire); }

    // Runs `show` on the service thread. With a response handler, the
    // notification offers its actions and stays tracked until its first
    // response.
    void post(DesktopNotification notification, ShownHandler shown, ResponseHandler responded)
    {
        if (!m_context) {
            shown(make_error(m_start_error));
            return;
        }
        auto* task = new Task { this, std::move(notification), std::move(shown), std::move(responded) };
        g_main_context_invoke_full(m_context, G_PRIORITY_DEFAULT, run_task, task, nullptr);
    }

private:
    struct Task {
        NotificationService* service;
        DesktopNotification notification;
        ShownHandler shown;
        ResponseHandler responded;
    };

    struct Pending {
        GObjectPtr<NotifyNotification> notification;
        std::vector<std::string> button_ids;
        ResponseHandler responded;
    };

    NotificationService()
    {
        std::mutex lock;
        std::condition_variable ready;
        bool started = false;
        auto thread = NativeThread::spawn("notify-bus", 512 * 1024, [this, &lock, &ready, &started] {
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            // Learn whether the service is there before the first show, so
            // that a "vanished" from the initial look-up never ends a wait
            // that began after it.
            m_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, notifications_bus_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                on_name_appeared, on_name_vanished, this, nullptr);
            while (!m_owner_known)
                g_main_context_iteration(context, TRUE);
            {
                std::lock_guard guard(lock);
                m_context = context;
                started = true;
            }
            ready.notify_all();
            GMainLoop* loop = g_main_loop_new(context, FALSE);
            g_main_loop_run(loop);
        });
        if (!thread) {
            m_start_error = "cannot start the notification service thread: " + thread.error().message;
            return;
        }
        thread->detach();
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return started; });
    }

    static gboolean run_task(gpointer data) noexcept
    {
        std::unique_ptr<Task> task(static_cast<Task*>(data));
        try {
            task->service->show(task->notification, task->shown, std::move(task->responded));
        } catch (...) {
            // The handlers are dropped with the task, which gives back what
            // they hold.
        }
        return G_SOURCE_REMOVE;
    }

    void ensure_initialized(std::string const& application_name)
    {
        if (!notify_is_initted())
            notify_init(application_name.c_str());
    }

    // Whether the server renders markup in bodies. A body must never reach
    // a markup server unescaped, so the answer holds only for the server
    // that gave it: it is forgotten whenever the service name changes owner
    // (the name watch runs on this thread, before any later notification).
    BodyMarkup body_markup()
    {
        if (m_markup)
            return *m_markup;
        GList* capabilities = notify_get_server_caps();
        // No answer: escaped, which is safe on any server; asked again next time.
        if (!capabilities)
            return BodyMarkup::Rendered;
        bool rendered = false;
        for (GList* item = capabilities; item; item = item->next) {
            if (item->data && std::string_view(static_cast<char const*>(item->data)) == "body-markup")
                rendered = true;
        }
        g_list_free_full(capabilities, g_free);
        m_markup = rendered ? BodyMarkup::Rendered : BodyMarkup::Plain;
        return *m_markup;
    }

    void show(DesktopNotification const& notification, ShownHandler const& shown, ResponseHandler responded)
    {
        ensure_initialized(notification.application_name);
        std::string const icon = freedesktop_icon(notification);
        std::string const body = freedesktop_body(notification.body, body_markup());
        GObjectPtr<NotifyNotification> shown_notification(
            notify_notification_new(notification.title.c_str(), body.c_str(), icon.c_str()));
        NotifyNotification* const raw = shown_notification.get();
        notify_notification_set_app_name(raw, notification.application_name.c_str());
        notify_notification_set_hint_string(raw, "desktop-entry", notification.application_identifier.c_str());

        auto const sound = freedesktop_sound(notification.sound);
        if (sound.kind == FreedesktopSound::Kind::Suppress)
            notify_notification_set_hint(raw, "suppress-sound", g_variant_new_boolean(TRUE));
        else if (sound.kind == FreedesktopSound::Kind::Named)
            notify_notification_set_hint_string(raw, "sound-name", sound.name.c_str());

        std::vector<std::string> button_ids;
        if (responded) {
            // The body first: servers take "default" as a click on the
            // notification itself and show no button for it; the label
            // (which libnotify requires) appears at most in a context menu.
            notify_notification_add_action(raw, body_action_key, body_action_label, on_action, this, nullptr);
            for (std::size_t i = 0; i < notification.buttons.size(); ++i) {
                std::string const key = std::string(button_key_prefix) + std::to_string(i);
                notify_notification_add_action(raw, key.c_str(), notification.buttons[i].label.c_str(), on_action, this,
                    nullptr);
                button_ids.push_back(notification.buttons[i].action_id);
            }
            g_signal_connect(raw, "closed", G_CALLBACK(on_closed), this);
        }

        GError* raw_error = nullptr;
        if (!notify_notification_show(raw, &raw_error)) {
            GErrorPtr error(raw_error);
            shown(make_error(error ? error->message : "the notification service refused the notification"));
            return;
        }
        shown({});
        if (!responded)
            return;
        m_pending.insert_or_assign(raw, Pending { std::move(shown_notification), std::move(button_ids), std::move(responded) });
    }

    // Ends a tracked notification with its outcome. The notification object
    // is released on a later iteration, outside its own signal emission.
    void finish(NotifyNotification* notification, Result<UserResponse> outcome)
    {
        auto const it = m_pending.find(notification);
        if (it == m_pending.end())
            return;
        auto responded = std::move(it->second.responded);
        auto* released = it->second.notification.release();
        g_signal_handlers_disconnect_by_data(released, this);
        m_pending.erase(it);
        if (responded)
            responded(std::move(outcome));
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle, [](gpointer object) noexcept -> gboolean {
            g_object_unref(object);
            return G_SOURCE_REMOVE;
        }, released, nullptr);
        g_source_attach(idle, m_context);
        g_source_unref(idle);
    }

    static void on_action(NotifyNotification* notification, char* action, gpointer data) noexcept
    {
        auto* self = static_cast<NotificationService*>(data);
        auto const it = self->m_pending.find(notification);
        if (it == self->m_pending.end() || !action)
            return;
        UserResponse response { UserResponse::Kind::Activated, {} };
        std::string_view const key = action;
        if (key.substr(0, button_key_prefix.size()) == button_key_prefix) {
            std::size_t index = 0;
            try {
                index = std::stoul(std::string(key.substr(button_key_prefix.size())));
            } catch (...) {
                return;
            }
            if (index >= it->second.button_ids.size())
                return;
            response.arguments = it->second.button_ids[index];
        } else if (key != body_action_key) {
            return;
        }
        self->finish(notification, std::move(response));
    }

    static void on_closed(NotifyNotification* notification, gpointer data) noexcept
    {
        auto* self = static_cast<NotificationService*>(data);
        self->finish(notification, UserResponse { UserResponse::Kind::Dismissed, {} });
    }

    static void on_name_appeared(GDBusConnection*, char const*, char const*, gpointer data) noexcept
    {
        auto* self = static_cast<NotificationService*>(data);
        self->m_owner_known = true;
        self->m_markup.reset();
    }

    // The service left the bus (or the bus connection closed): none of the
    // notifications it showed can answer any more.
    static void on_name_vanished(GDBusConnection*, char const*, gpointer data) noexcept
    {
        auto* self = static_cast<NotificationService*>(data);
        self->m_owner_known = true;
        self->m_markup.reset();
        std::vector<NotifyNotification*> gone;
        for (auto const& [notification, pending] : self->m_pending)
            gone.push_back(notification);
        for (auto* notification : gone)
            self->finish(notification, make_error("failed to get notification response: the notification service left the bus"));
    }

    GMainContext* m_context = nullptr;
    std::string m_start_error;
    guint m_watch = 0;
    bool m_owner_known = false;   // service thread only
    std::optional<BodyMarkup> m_markup;   // service thread only
    static inline std::atomic<bool> s_started { false };
    std::map<NotifyNotification*, Pending> m_pending;   // service thread only
};

class FreedesktopNotifier final : public Notifier {
public:
    void show(DesktopNotification const& notification, ShownHandler shown, ResponseHandler responded) override
    {
        NotificationService::instance().post(notification, std::move(shown), std::move(responded));
    }

    bool hands_off_at_once() const override { return NotificationService::started(); }
};

}

std::shared_ptr<Notifier> make_freedesktop_notifier()
{
    return std::make_shared<FreedesktopNotifier>();
}

Result<std::filesystem::path> current_executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return make_error(error.message() + " (os error " + std::to_string(error.value()) + ")");
    return path;
}

std::unique_ptr<NotificationFeature> make_notification_feature()
{
    NotificationServices services;
    services.notifier = make_freedesktop_notifier();
    services.executable_path = current_executable_path;
    return std::make_unique<NotificationFeature>(std::move(services));
}

}
