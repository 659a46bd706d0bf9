// The engine's floor: the least a WebKitGTK 6.0 program does to show one web
// page the way the shell does. One window, one web view with the shell's
// profile settings, one custom scheme answering a POST, one script message
// handler that replies. Everything the shell measures against this program
// is its own cost on top of the engine.
//
// Usage: orvane-baseline URL
// The profile lives in $XDG_DATA_HOME/orvane-baseline, like the shell's.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char scheme_name[] = "ipc";
constexpr char handler_name[] = "baseline";
constexpr char answer_body[] = "true";

GMainLoop* main_loop = nullptr;

// Answers every request on the scheme with a small JSON body, after reading
// the request body as any real handler must.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) noexcept
{
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[4096];
        gsize got = 0;
        while (g_input_stream_read_all(body, buffer, sizeof buffer, &got, nullptr, nullptr) && got == sizeof buffer) {
        }
    }
    GBytes* bytes = g_bytes_new_static(answer_body, std::strlen(answer_body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(answer_body)));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Replies to every message at once with the same JSON value.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) noexcept
{
    JSCContext* context = jsc_value_get_context(value);
    JSCValue* answer = jsc_value_new_boolean(context, TRUE);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer) noexcept
{
    g_main_loop_quit(main_loop);
}

}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    main_loop = g_main_loop_new(nullptr, FALSE);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, scheme_name, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name);

    std::string const data = std::string(g_get_user_data_dir()) + "/orvane-baseline";
    std::string const cache = data + "/cache";
    g_mkdir_with_parents(data.c_str(), 0700);
    WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), cache.c_str());
    std::string const cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::baseline", G_CALLBACK(on_script_message), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "web-context", context,
        "user-content-manager", manager, "settings", settings, "website-policies", policies, nullptr));
    g_object_unref(settings);
    g_object_unref(policies);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Orvane baseline");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

    webkit_web_view_load_uri(view, argv[1]);
    gtk_window_present(GTK_WINDOW(window));
    g_main_loop_run(main_loop);

    g_main_loop_unref(main_loop);
    g_object_unref(manager);
    g_object_unref(session);
    g_object_unref(context);
    return 0;
}
