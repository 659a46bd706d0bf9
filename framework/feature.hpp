#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "framework/ipc.hpp"
#include "framework/platform.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class Application;
class Url;

struct RunEvent {
    enum class Kind { Ready, Window, ExitRequested, Exit };

    Kind kind = Kind::Ready;
    std::string window_label;                  // Window only
    WindowEventKind window_event = WindowEventKind::Resized;
    std::optional<int> exit_code;              // ExitRequested only

    void prevent_exit() { m_exit_prevented = true; }
    bool exit_prevented() const { return m_exit_prevented; }

private:
    bool m_exit_prevented = false;
};

// A named unit of shell functionality.
class Feature {
public:
    enum class Dispatch { Handled, NotFound };
    enum class CommandThread { Ui, Worker };

    virtual ~Feature() = default;
    virtual std::string_view name() const = 0;
    // Runs during the build, on the main thread, in store order.
    virtual Result<> initialize(Application&, Json const& settings) = 0;
    virtual void on_run_event(Application&, RunEvent&) { }
    // Scripts injected into the top-level document of every page, after the
    // bridge scripts and the page API scripts.
    virtual std::vector<std::string> page_scripts(Application const&) const { return {}; }
    // Offered every main-frame navigation the navigation policy allowed;
    // false cancels it.
    virtual bool on_navigation(Url const&) { return true; }
    // The main frame of a web view committed a new document (a navigation, a
    // reload, substitute content, a restart after the web process ended):
    // the document before is gone, with the callbacks it held. UI thread.
    virtual void on_document_replaced(Application&, std::string const& /*webview_label*/) { }
    // A page call admitted by the access check, on the thread that dispatches
    // page calls (the UI thread): a command that does real work moves it to
    // the task pool; one that answers at once may stay, keeping the page's
    // call order. Handled means the feature owns call.responder and answers
    // it, now or later from any thread.
    virtual Dispatch handle_command(Application&, PageCall&) { return Dispatch::NotFound; }
    // Where the bridge calls handle_command for the command of this name
    // when the call arrives off the UI thread: on the UI thread (the
    // default), or on the worker of the task pool that decoded the call, for
    // a command the feature runs on the pool anyway. The call then has
    // `on_worker` set, and the command runs in place instead of waking
    // another worker. Called from any thread.
    virtual CommandThread command_thread(std::string_view /*name*/) const { return CommandThread::Ui; }
};

// A feature that only reserves its name: the framework's built-in features
// whose commands no page of this program may call.
class NamedFeature final : public Feature {
public:
    explicit NamedFeature(std::string name)
        : m_name(std::move(name))
    {
    }
    std::string_view name() const override { return m_name; }
    Result<> initialize(Application&, Json const&) override { return {}; }

private:
    std::string m_name;
};

}
