#include "framework/gtk/window_gtk.hpp"

#include <utility>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace orvane::gtk {

namespace {

void block_file_drops(GtkWidget* window)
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

// Pinch zoom is off like keyboard and wheel zoom: the web view's own
// zoom gesture (touchscreen and touchpad pinch) is given no events.
void block_pinch_zoom(GtkWidget* view)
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

void add_reload_keys(GtkWidget* window, GtkWebViewImpl* webview)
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

// The window's default size is the content's size. Where GTK draws the
// title bar itself (client-side decorations: GNOME's compositor, weston),
// realizing the window gives it a header bar, which the default size
// would count; where the desktop draws the frame there is none.
void add_title_bar_to_default_size(GtkWindow* window, GtkWidget* content, int width, int height)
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

}

GtkWindowImpl::GtkWindowImpl(std::string label, GtkWindow* window, std::unique_ptr<GtkWebViewImpl> webview)
    : m_label(std::move(label))
    , m_window(window)
    , m_webview(std::move(webview))
{
}

Result<> GtkWindowImpl::do_unminimize()
{
    gtk_window_unminimize(m_window);
    return {};
}

Result<> GtkWindowImpl::do_set_focus()
{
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

void GtkWindowImpl::do_set_activation_token(std::string_view token)
{
    m_activation_token = token;
}

void GtkWindowImpl::do_close()
{
    gtk_window_destroy(m_window);
}

// Gives the token to the next gtk_window_present. On Wayland a startup id
// set on a shown window does not reach the compositor with the present
// (GTK 4.8 sends nothing; later versions activate with it, and then the
// present asks the compositor for a token of its own, which a window
// without focus is not granted). The present takes the display's pending
// token instead of asking for one: the compositor raises and focuses the
// window, minimised or not, when the token is valid, and ignores it
// otherwise.
void GtkWindowImpl::hand_over_activation_token(std::string const& token)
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

GtkWindow* make_gtk_window(WindowSpec const& settings, WebKitWebView* view, GtkWebViewImpl& webview)
{
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.inner_size.width, settings.inner_size.height);
    if (settings.min_inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_inner_size->width, settings.min_inner_size->height);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    // Screen readers name the web view after the window, not after its
    // widget class. A named group: newer GTK follows ARIA, which gives a
    // generic element (the web view's own role) no name at all.
    gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_LABEL, settings.title.c_str(), -1);
    block_file_drops(window);
    block_pinch_zoom(GTK_WIDGET(view));
    add_reload_keys(window, &webview);
    return GTK_WINDOW(window);
}

void present_new_window(GtkWindow* window, GtkWidget* content, Size inner_size)
{
    gtk_widget_realize(GTK_WIDGET(window));
    add_title_bar_to_default_size(window, content, inner_size.width, inner_size.height);
    gtk_window_present(window);
}

}
