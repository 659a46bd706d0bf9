/*
 * Decides when the offline page goes up and when the home address is tried again. A failed load
 * that shows the page records the web view's label and starts the platform's timer; retry_all then
 * walks the recorded labels. install_offline_recovery captures one recovery object in both
 * handlers, which keeps it alive as long as they exist.
 */
#include "assets/offline_recovery.hpp"

#include "framework/application.hpp"
#include "framework/ui_thread.hpp"

#include <utility>

namespace orvane {

OfflineRecovery::OfflineRecovery(Application& app, OfflineFallback fallback)
    : m_app(app)
    , m_fallback(std::move(fallback))
{
}

bool OfflineRecovery::on_load_failed(WebView& webview, LoadFailure const& failure)
{
    assert_ui_thread();
    if (!m_fallback.on_load_failed(webview, failure))
        return false;
    // A label is kept, not a reference, because the window may close in the meantime; retry_all
    // looks it up afresh.
    m_labels.insert(webview.label());
    start_retry_timer();
    return true;
}

bool OfflineRecovery::on_reload_key(WebView& webview)
{
    assert_ui_thread();
    return m_fallback.retry(webview);
}

bool OfflineRecovery::retry_all()
{
    assert_ui_thread();
    bool any = false;
    for (auto label = m_labels.begin(); label != m_labels.end();) {
        Window* window = m_app.find_window(*label);
        if (!window) {
            label = m_labels.erase(label);
            continue;
        }
        // retry stands first: with any on the left, || would skip the remaining windows after the
        // first success.
        any = m_fallback.retry(window->webview()) || any;
        ++label;
    }
    return any;
}

Result<> install_offline_recovery(Application& app,
    std::function<std::shared_ptr<OfflineRecovery>(Application&, OfflineFallback)> const& make)
{
    assert_ui_thread();
    auto fallback = OfflineFallback::from_table(app.config().assets(), app.config().home_address());
    if (!fallback)
        return make_error(fallback.error().message);
    std::shared_ptr<OfflineRecovery> const recovery = make(app, std::move(*fallback));
    app.set_load_failed_handler([recovery](WebView& webview, LoadFailure const& failure) noexcept {
        // The lambda is noexcept, so an escaping exception would end the process; it is turned
        // into "not handled" instead.
        try {
            return recovery->on_load_failed(webview, failure);
        } catch (...) {
            return false;
        }
    });
    app.set_reload_key_handler([recovery](WebView& webview) noexcept {
        try {
            return recovery->on_reload_key(webview);
        } catch (...) {
            return false;
        }
    });
    return {};
}

}
