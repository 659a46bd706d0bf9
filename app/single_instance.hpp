#pragma once

#include "app/single_instance_payload.hpp"
#include "framework/feature.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class Application;

// The per-session lock and message channel that keep the shell to one
// instance per user session. Main thread only.
class InstanceChannel {
public:
    enum class Role { First, Later };

    virtual ~InstanceChannel() = default;

    // Takes the session's lock without waiting. First: this process now
    // holds it and hands every message a later instance sends to
    // `on_message`, on the main thread, from the event loop. Later: another
    // process holds it. A channel that cannot be set up at all answers First
    // and receives nothing, so the shell still starts.
    virtual Role acquire(std::function<void(SecondInstanceMessage)> on_message) = 0;

    // In a later instance: hands the message to the first one. Looks for it
    // for about a second and waits at most about ten for it to take the
    // message; gives up silently either way.
    virtual void send(SecondInstanceMessage const& message) = 0;
};

// The desktop's channel for the application identifier (one per platform).
std::unique_ptr<InstanceChannel> make_session_channel(std::string_view identifier);

// This process's working directory (empty when it cannot be read) and its
// arguments, the program path first, as UTF-8.
SecondInstanceMessage current_process_message();

// Called in the first instance for every later start.
using SecondInstanceCallback = std::function<void(Application&, std::vector<std::string> const& arguments,
    std::string const& working_directory)>;

// The shell's second-instance callback: takes the main window out of the
// minimised state, then gives it the focus. Both are tried; their errors are
// dropped. Nothing happens before the main window exists. The arguments and
// working directory are not used.
void restore_main_window(Application& app, std::vector<std::string> const& arguments,
    std::string const& working_directory);

// Runs the framework's exit clean-up and ends the process with status 0.
[[noreturn]] void end_later_instance(Application& app);

// The feature "single-instance": in the first instance it holds the session
// lock and listens until the process ends; a later instance hands over its
// working directory and arguments and ends inside initialize.
class SingleInstanceFeature final : public Feature {
public:
    using ChannelFactory = std::function<std::unique_ptr<InstanceChannel>(std::string_view identifier)>;
    using EndProcess = std::function<void(Application&)>;

    explicit SingleInstanceFeature(SecondInstanceCallback callback, ChannelFactory channel = make_session_channel,
        EndProcess end = end_later_instance);
    ~SingleInstanceFeature() override;

    std::string_view name() const override { return "single-instance"; }
    Result<> initialize(Application& app, Json const& settings) override;

private:
    SecondInstanceCallback m_callback;
    ChannelFactory m_make_channel;
    EndProcess m_end;
    // What a later start forwards so the running shell may come to the
    // front.
    std::string m_activation_token;
    std::unique_ptr<InstanceChannel> m_channel;
};

}
