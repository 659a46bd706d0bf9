#include "bridge/install.hpp"

#include "bridge/access.hpp"
#include "bridge/bridge.hpp"
#include "bridge/scripts.hpp"
#include "framework/application.hpp"

#include <atomic>
#include <exception>
#include <memory>

namespace orvane {

Result<> install_bridge(Application& app, std::string const& label)
{
    auto bridge = std::make_shared<Bridge>(app, app.invoke_key(), app.config().grants());

    // Both entries run in platform callbacks: nothing may escape them. A
    // request that failed this way is answered; a message has nobody to
    // answer.
    app.add_uri_scheme(ipc_scheme, [bridge](SchemeRequest request, SchemeResponder respond) noexcept {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        SchemeResponder once = [respond = std::move(respond), answered](SchemeResponse response) {
            if (!answered->exchange(true))
                respond(std::move(response));
        };
        try {
            bridge->handle_scheme_request(std::move(request), once);
        } catch (std::exception const& error) {
            once(plain_text_response(500, error.what()));
        } catch (...) {
            once(plain_text_response(500, "request failed"));
        }
    });
    app.add_message_handler(ipc_message_handler, [bridge](ScriptMessage message) noexcept {
        try {
            bridge->handle_script_message(std::move(message));
        } catch (...) {
        }
    });

    BridgeScriptValues values;
    values.window_label = label;
    values.webview_label = label;
    values.invoke_key = app.invoke_key();
    values.freeze_prototype = app.config().config().freeze_prototype;
    values.message_handler = ipc_message_handler;
    app.add_webview_scripts(bridge_scripts(values));
    // The scripts carry the invoke key: only the pages the grants admit get
    // them, and only those can post to the message handler.
    app.add_script_pages(granted_page_patterns(app.config().grants(), platform_local_form));
    return {};
}

}
