#include "app/single_instance.hpp"

#include "framework/application.hpp"
#include "framework/ui_thread.hpp"

#include <cassert>
#include <cstdlib>

namespace orvane {

namespace {

constexpr std::string_view main_window_label = "main";

// The main window is the window labelled "main" whose web view carries the
// same label.
Window* find_main_window(Application& app)
{
    Window* window = app.find_window(main_window_label);
    if (!window || window->label() != main_window_label || window->webview().label() != main_window_label)
        return nullptr;
    return window;
}

}

void restore_main_window(Application& app, std::vector<std::string> const&, std::string const&)
{
    assert_ui_thread();
    Window* window = find_main_window(app);
    if (!window)
        return;
    // Both steps run; a failure of either changes nothing for the other.
    (void)window->unminimize();
    (void)window->set_focus();
}

void end_later_instance(Application& app)
{
    app.platform().exit_cleanup();
    std::exit(0);
}

SingleInstanceFeature::SingleInstanceFeature(SecondInstanceCallback callback, ChannelFactory channel, EndProcess end)
    : m_callback(std::move(callback))
    , m_make_channel(std::move(channel))
    , m_end(std::move(end))
    , m_activation_token(activation_token_from_environment())
{
    assert(m_callback && m_make_channel && m_end);
}

SingleInstanceFeature::~SingleInstanceFeature() = default;

Result<> SingleInstanceFeature::initialize(Application& app, Json const&)
{
    assert_ui_thread();
    auto channel = m_make_channel(app.config().config().identifier);
    // The channel lives as long as this feature, which the application owns:
    // the application outlives every message the channel delivers.
    auto const deliver = [this, &app](SecondInstanceMessage message) {
        // The desktop's leave for the later start to come to the front
        // passes to the main window before it is restored and focused.
        if (!message.activation_token.empty()) {
            if (Window* window = find_main_window(app))
                window->set_activation_token(message.activation_token);
        }
        m_callback(app, message.arguments, message.working_directory);
    };
    if (channel->acquire(deliver) == InstanceChannel::Role::Later) {
        auto message = current_process_message();
        message.activation_token = m_activation_token;
        channel->send(message);
        m_end(app);
        // Only a test's stand-in for the process end comes back here.
        return {};
    }
    m_channel = std::move(channel);
    return {};
}

}
