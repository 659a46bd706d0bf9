#pragma once

#include "framework/gtk/web_view_gtk.hpp"
#include "framework/platform.hpp"

#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::gtk {

// One GtkWindow holding one web view, as the shell's Window.
class GtkWindowImpl final : public Window {
public:
    GtkWindowImpl(std::string label, GtkWindow* window, std::unique_ptr<GtkWebViewImpl> webview);

    GtkWebViewImpl& gtk_webview() { return *m_webview; }
    GtkWindow* gtk_window() const { return m_window; }

private:
    std::string const& do_label() const override { return m_label; }
    WebView& do_webview() override { return *m_webview; }
    Result<> do_unminimize() override;
    Result<> do_set_focus() override;
    void do_set_activation_token(std::string_view token) override;
    void do_close() override;

    void hand_over_activation_token(std::string const& token);

    std::string m_label;
    GtkWindow* m_window;
    std::unique_ptr<GtkWebViewImpl> m_webview;
    std::string m_activation_token;
};

// Makes the (not yet shown) GtkWindow of `settings` around `view`: title,
// content size, screen-reader name, file drops and pinch zoom kept from the
// page, and the reload keys handed to `webview`.
GtkWindow* make_gtk_window(WindowSpec const& settings, WebKitWebView* view, GtkWebViewImpl& webview);

// Realizes and presents the window. Its default size is the content's: a
// title bar GTK draws itself is added to it.
void present_new_window(GtkWindow* window, GtkWidget* content, Size inner_size);

}
