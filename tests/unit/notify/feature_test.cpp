/*
 * Drives the notification feature from page call to answer, with fakes for the desktop, the page's
 * channels and the thread pool. Listener commands and calls already on a worker are answered
 * during dispatch; other known commands wait in the manual pool until the test runs it. A
 * notification then reaches the fake notifier, which keeps a response handler if the feature
 * passed one. Answering that handler leads to messages in the fake sink. Tests therefore control
 * each step, and the bounded fixture repeats this with small limits to reach the refusals.
 */
#include "notify/feature.hpp"

#include "framework/application.hpp"
#include "orvane/build_config.hpp"
#include "support/no_platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace orvane::notify {
namespace {

using namespace std::chrono_literals;

// Collects pool tasks so a test sees what is answered before the pool runs.
class ManualPool {
public:
    // Stores the task without running it, so an answer that arrives before run_all cannot have
    // come from the pool.
    void post(std::function<void()> task)
    {
        std::lock_guard guard(m_lock);
        m_tasks.push_back(std::move(task));
    }
    // Runs tasks until none is left, including those posted by the tasks themselves, and returns
    // how many ran. One call thus carries a notify through both its command task and the show that
    // this task posts.
    std::size_t run_all()
    {
        std::size_t count = 0;
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard guard(m_lock);
                if (m_tasks.empty())
                    return count;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            // Runs with the lock released, because a task may post another one and post takes the
            // same non-recursive mutex.
            task();
            ++count;
        }
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_tasks;
};

struct Shown {
    DesktopNotification notification;
    // True when the feature passed a response handler, meaning that it wants to hear what the user
    // does. False is called detached in the tests below.
    bool waiting = false;
};

// Records what would be shown; keeps the response handlers of waiting
// deliveries until the test answers them, oldest first.
class FakeNotifier final : public Notifier {
public:
    // Records under the lock but reports success after releasing it, so a handler that calls back
    // into this notifier does not deadlock.
    void show(DesktopNotification const& notification, ShownHandler shown, ResponseHandler responded) override
    {
        bool taken = true;
        {
            std::lock_guard guard(m_lock);
            // The flag must be read before the handler is moved away below, since a moved-from
            // function no longer says reliably whether it held one.
            m_shown.push_back(Shown { notification, static_cast<bool>(responded) });
            if (responded)
                m_waiting.push_back(std::move(responded));
            if (m_hold_shows) {
                // Keeps the handler for hold_shows to call later. The notification is already
                // recorded, so shown_count includes those the desktop has not taken.
                m_untaken.push_back(shown);
                taken = false;
            }
            m_changed.notify_all();
        }
        if (taken)
            shown({});
    }

    // Answers the oldest waiting delivery.
    void respond(Result<UserResponse> response)
    {
        ResponseHandler handler;
        {
            std::lock_guard guard(m_lock);
            // On an empty queue this records the failure and leaves the function, so front() is
            // not reached.
            ASSERT_FALSE(m_waiting.empty()) << "no delivery is waiting";
            handler = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        // Called outside the lock, as the feature may show something or come back here in
        // response.
        handler(std::move(response));
    }

    // Drops every response handler uncalled, as a notifier does at exit.
    void drop_waiting()
    {
        std::lock_guard guard(m_lock);
        // Destroying a handler is a signal too: the delivery it belonged to gives back its waiting
        // place, which the bounded tests count on.
        m_waiting.clear();
    }

    // While held, the desktop takes no notification: `shown` is not called.
    void hold_shows(bool hold)
    {
        std::vector<ShownHandler> untaken;
        {
            std::lock_guard guard(m_lock);
            m_hold_shows = hold;
            // Taking the whole list out under the lock means that no handler is called twice.
            // Handlers held so far are called even when hold is true; only later shows are then
            // held.
            untaken.swap(m_untaken);
        }
        for (auto& shown : untaken)
            shown({});
    }

    // Waits up to 10 s for the notification at this index, counted from 0 over the whole test. On
    // a timeout it records a failure and returns an empty Shown, so the caller goes on and its own
    // checks may fail as well.
    Shown wait_for_shown(std::size_t index)
    {
        std::unique_lock guard(m_lock);
        bool const arrived = m_changed.wait_for(guard, 10s, [&] { return m_shown.size() > index; });
        EXPECT_TRUE(arrived) << "notification " << index << " was never shown";
        return arrived ? m_shown[index] : Shown {};
    }

    std::size_t shown_count()
    {
        std::lock_guard guard(m_lock);
        return m_shown.size();
    }

    bool hands_off_at_once() const override { return hands_off; }
    // Whether this notifier says it only hands notifications on.
    std::atomic<bool> hands_off { false };

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Shown> m_shown;
    // One entry per show that came with a response handler, in show order. Detached notifications
    // have none, so positions here differ from those in m_shown.
    std::deque<ResponseHandler> m_waiting;
    bool m_hold_shows = false;
    std::vector<ShownHandler> m_untaken;
};

// A page's channels: records every delivery; some ids can be made to fail.
class FakeSink final : public ChannelSink {
public:
    // A failing id gets an error and leaves no trace in the deliveries. The payload is stored as
    // text, which lets a test compare a whole message exactly.
    Result<> deliver(std::uint32_t id, Json payload) override
    {
        std::lock_guard guard(m_lock);
        if (m_failing.count(id))
            return make_error("page gone");
        m_deliveries.emplace_back(id, to_json_text(payload));
        m_changed.notify_all();
        return {};
    }

    void fail(std::uint32_t id)
    {
        std::lock_guard guard(m_lock);
        m_failing.insert(id);
    }

    // Returns whatever has arrived after at most 10 s, possibly fewer or more than count. It
    // records no failure itself, so callers check the size before they index.
    std::vector<std::pair<std::uint32_t, std::string>> wait_for(std::size_t count)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, 10s, [&] { return m_deliveries.size() >= count; });
        return m_deliveries;
    }

    std::vector<std::pair<std::uint32_t, std::string>> deliveries()
    {
        std::lock_guard guard(m_lock);
        return m_deliveries;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::uint32_t> m_failing;
    std::vector<std::pair<std::uint32_t, std::string>> m_deliveries;
};

// Keeps a reply that never came (answered is false) apart from an error reply (answered is true,
// ok is false).
struct Answer {
    bool answered = false;
    bool ok = false;
    Json value;
};

class NotificationFeatureTest : public ::testing::Test {
protected:
    // The limits go into the feature when it is built, so a fixture that needs others must pass
    // them through this constructor.
    explicit NotificationFeatureTest(DeliveryLimits limits = {})
    {
        NotificationServices services;
        services.notifier = notifier;
        // Reads the error text at each call, so a test can make the lookup fail after the feature
        // was built.
        services.executable_path = [this]() -> Result<std::filesystem::path> {
            if (!executable_error.empty())
                return make_error(executable_error);
            // The last part of this path, orvane, is what the tests expect as the application
            // name.
            return std::filesystem::path("/usr/lib/orvane/orvane");
        };
        services.run_task = [this](std::function<void()> task) { pool.post(std::move(task)); };
        // A fixed number makes notifications without an id of their own repeatable.
        services.random_id = [] { return Result<std::int32_t>(42); };
        services.delivery_limits = limits;
        feature = std::make_unique<NotificationFeature>(std::move(services));
        // The second argument is the title given to a notification that has none.
        feature->set_identity("fr.belmora.orvane", "Orvane");
    }

    // Dispatches a call; the answer is filled in whenever it comes.
    std::shared_ptr<Answer> call(std::string name, Json args, Feature::Dispatch expected = Feature::Dispatch::Handled,
        bool on_worker = false)
    {
        // Shared with the responder, which may run long after this function has returned.
        auto answer = std::make_shared<Answer>();
        PageCall page_call;
        page_call.on_worker = on_worker;
        page_call.command = "plugin:notification|" + name;
        page_call.feature = "notification";
        page_call.name = name;
        page_call.args = std::move(args);
        page_call.webview_label = webview_label;
        // Skips the twelve characters of "__CHANNEL__:" and reads the rest as the id, so
        // "__CHANNEL__:10" gives 10. A shorter reference would make substr throw, so this relies
        // on the feature checking the format first. Each channel holds its own reference to the
        // sink.
        page_call.channel = [sink = sink](std::string_view reference) -> Result<Channel> {
            return Channel(static_cast<std::uint32_t>(std::stoul(std::string(reference.substr(12)))), sink);
        };
        page_call.responder = Responder([answer](IpcAnswer reply) {
            answer->answered = true;
            answer->ok = reply.kind == IpcAnswer::Kind::Ok;
            // Expects a JSON body; std::get throws for a reply that carries anything else.
            answer->value = std::get<Json>(reply.body);
        });
        // With NotFound expected, the returned answer simply stays unanswered.
        EXPECT_EQ(feature->dispatch(page_call), expected) << name;
        return answer;
    }

    // Runs the pool and returns the answer.
    Answer run(std::string name, Json args)
    {
        auto answer = call(std::move(name), std::move(args));
        pool.run_all();
        EXPECT_TRUE(answer->answered);
        return *answer;
    }

    void listen(std::uint32_t channel, std::string event = "actionPerformed")
    {
        // Listener commands are answered during dispatch, so the reply can be checked without
        // running the pool.
        auto answer = call("register_listener", { { "event", event }, { "handler", "__CHANNEL__:" + std::to_string(channel) } });
        ASSERT_TRUE(answer->answered && answer->ok) << answer->value;
    }

    // Answers the oldest waiting delivery and runs what that starts.
    void respond(Result<UserResponse> response)
    {
        notifier->respond(std::move(response));
        pool.run_all();
    }

    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
    ManualPool pool;
    std::string executable_error;
    // Copied into each call, so changing it makes the following calls come from another web view's
    // page.
    std::string webview_label = "main";
    // Declared last and therefore destroyed first, while the pool and the other members used by
    // its services still exist.
    std::unique_ptr<NotificationFeature> feature;
};

TEST_F(NotificationFeatureTest, ConstantAnswersComeFromThePool)
{
    struct Case {
        std::string_view name;
        Json args;
        Json result;
    };
    // remove_active answers null for a missing list, for null, and for entries given either as an
    // object with an id or as a one-element array.
    Case const cases[] = {
        { "request_permission", Json::object(), "granted" },
        { "is_permission_granted", Json::object(), true },
        { "remove_active", Json::object(), nullptr },
        { "remove_active", { { "notifications", nullptr } }, nullptr },
        { "remove_active", { { "notifications", Json::parse(R"([{"id": 1}, [2]])") } }, nullptr },
    };
    for (auto const& c : cases) {
        auto answer = call(std::string(c.name), c.args);
        EXPECT_FALSE(answer->answered) << c.name << " was answered off the pool";
        // Exactly one task: the answer is made inside the command's own task, with no follow-up.
        EXPECT_EQ(pool.run_all(), 1u);
        EXPECT_TRUE(answer->ok) << c.name << ": " << answer->value;
        EXPECT_EQ(answer->value, c.result) << c.name;
    }
}

TEST_F(NotificationFeatureTest, UnansweredCommandsAreNotFound)
{
    // Names are matched exactly, so registerListener and Notify are unknown although
    // register_listener and notify exist.
    for (std::string name : { "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
             "get_pending", "list_channels", "permission_state", "show", "registerListener", "Notify" }) {
        // The bridge keeps the responder and answers "not found" itself.
        call(name, Json::object(), Feature::Dispatch::NotFound);
        // An unknown name is turned down during dispatch and leaves no task behind.
        EXPECT_EQ(pool.run_all(), 0u) << name;
    }
}

TEST_F(NotificationFeatureTest, ArgumentErrors)
{
    struct Case {
        std::string_view name;
        Json args;
        std::string_view error;
    };
    // Each message names the command and the offending key, with the position for nested ones, as
    // in types[0].id. The id 4294967296 is 2 to the power of 32, far past 2147483647, the largest
    // 32-bit signed value.
    Case const cases[] = {
        { "notify", Json::object(), "command notify missing required key options" },
        { "notify", { { "options", nullptr } },
            "invalid args `options` for command `notify`: invalid type: null, expected a notification record object for key `options`" },
        { "notify", { { "options", { { "silent", nullptr } } } },
            "invalid args `options` for command `notify`: invalid type: null, expected a boolean for key `silent`" },
        { "notify", { { "options", { { "id", 4294967296LL } } } },
            "invalid args `options` for command `notify`: invalid value: integer `4294967296`, expected a 32-bit signed integer for key `id`" },
        { "register_action_types", Json::object(), "command register_action_types missing required key types" },
        { "register_action_types", Json::parse(R"({"types": [{"actions": []}]})"),
            "invalid args `types` for command `register_action_types`: missing field `types[0].id`" },
        { "remove_active", { { "notifications", Json::parse(R"([[1, 2]])") } },
            "invalid args `notifications` for command `remove_active`: invalid length 2, expected a one-element sequence for key `notifications[0]`" },
    };
    for (auto const& c : cases) {
        auto const answer = run(std::string(c.name), c.args);
        EXPECT_FALSE(answer.ok) << c.error;
        EXPECT_EQ(answer.value, c.error);
    }
    // The arguments are checked before anything is shown, so none of the bad notify calls reached
    // the desktop.
    EXPECT_EQ(notifier->shown_count(), 0u);
}

TEST_F(NotificationFeatureTest, ListenerArgumentErrorsAreAnsweredDirectly)
{
    struct Case {
        std::string_view name;
        Json args;
        std::string error;
    };
    std::string const expected = "expected a string in the `__CHANNEL__:ID` format";
    // A handler must be a string with the prefix and an unsigned 32-bit number after it. An empty
    // number, -1 and a bare 12 are refused, and so is 4294967296, which is one more than the
    // largest value that fits.
    Case const cases[] = {
        { "register_listener", { { "handler", "__CHANNEL__:1" } }, "command register_listener missing required key event" },
        { "register_listener", { { "event", "actionPerformed" } }, "command register_listener missing required key handler" },
        { "register_listener", { { "event", 1 }, { "handler", "__CHANNEL__:1" } },
            "invalid args `event` for command `register_listener`: invalid type: integer `1`, expected a string" },
        { "register_listener", { { "event", "e" }, { "handler", "abc" } },
            "invalid args `handler` for command `register_listener`: invalid channel value `abc`, " + expected },
        { "register_listener", { { "event", "e" }, { "handler", "__CHANNEL__:" } },
            "invalid args `handler` for command `register_listener`: invalid channel value `__CHANNEL__:`, " + expected },
        { "register_listener", { { "event", "e" }, { "handler", "__CHANNEL__:-1" } },
            "invalid args `handler` for command `register_listener`: invalid channel value `__CHANNEL__:-1`, " + expected },
        { "register_listener", { { "event", "e" }, { "handler", "__CHANNEL__:4294967296" } },
            "invalid args `handler` for command `register_listener`: invalid channel value `__CHANNEL__:4294967296`, " + expected },
        { "register_listener", { { "event", "e" }, { "handler", 12 } },
            "invalid args `handler` for command `register_listener`: invalid channel value `12`, " + expected },
        { "remove_listener", { { "event", "e" } }, "command remove_listener missing required key channelId" },
        { "remove_listener", { { "event", "e" }, { "channelId", "1" } },
            "invalid args `channelId` for command `remove_listener`: invalid type: string \"1\", expected a 32-bit unsigned integer" },
        { "remove_listener", { { "event", "e" }, { "channelId", -1 } },
            "invalid args `channelId` for command `remove_listener`: invalid value: integer `-1`, expected a 32-bit unsigned integer" },
    };
    for (auto const& c : cases) {
        auto const answer = call(std::string(c.name), c.args);
        // The pool is not run in this test, so an answer given from a pool task would fail here.
        ASSERT_TRUE(answer->answered) << c.error;
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->value, c.error);
    }
    // A refused registration must not leave an entry behind.
    EXPECT_EQ(feature->state().listener_count(), 0u);
}

TEST_F(NotificationFeatureTest, DetachedNotifyAnswersNullBeforeShowing)
{
    struct Case {
        Json options;
        std::string_view title;
        std::string_view body;
    };
    // A missing or null title becomes the product name, while an empty title is kept as given. A
    // missing body turns into an empty string.
    Case const cases[] = {
        { { { "title", "x" } }, "x", "" },
        { Json::object(), "Orvane", "" },
        { { { "title", "" }, { "body", "b" } }, "", "b" },
        { { { "title", nullptr } }, "Orvane", "" },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto answer = call("notify", { { "options", cases[i].options } });
        // The command task runs first and answers; the show is a later task.
        pool.run_all();
        ASSERT_TRUE(answer->ok) << answer->value;
        EXPECT_EQ(answer->value, nullptr);
        // Each case shows exactly one notification, so the case's index is also the
        // notification's.
        auto const shown = notifier->wait_for_shown(i);
        // Nobody has registered a listener, so no response handler is passed on.
        EXPECT_FALSE(shown.waiting);
        EXPECT_EQ(shown.notification.title, cases[i].title);
        EXPECT_EQ(shown.notification.body, cases[i].body);
        EXPECT_EQ(shown.notification.application_name, "orvane");
        EXPECT_TRUE(shown.notification.buttons.empty());
    }
}

TEST_F(NotificationFeatureTest, ACallDispatchedOnAWorkerRunsInPlace)
{
    // Where the bridge dispatches each command: the listener commands on the
    // UI thread, every other name on the worker that decoded the call.
    for (std::string_view name : { "notify", "request_permission", "is_permission_granted", "register_action_types",
             "remove_active", "cancel", "Notify" })
        EXPECT_EQ(feature->command_thread(name), Feature::CommandThread::Worker) << name;
    for (std::string_view name : { "register_listener", "remove_listener" })
        EXPECT_EQ(feature->command_thread(name), Feature::CommandThread::Ui) << name;

    // Already on a worker: answered in place, no second pool task.
    auto granted = call("is_permission_granted", Json::object(), Feature::Dispatch::Handled, true);
    // Checked before any run_all, so the answer can only have been given during dispatch.
    EXPECT_TRUE(granted->answered && granted->ok);
    EXPECT_EQ(granted->value, true);
    EXPECT_EQ(pool.run_all(), 0u);

    // The show goes to the pool unless the notifier only hands it on.
    auto queued = call("notify", { { "options", { { "title", "a" } } } }, Feature::Dispatch::Handled, true);
    EXPECT_TRUE(queued->answered && queued->ok);
    // The page has its answer already while the show is still queued: the answer does not wait for
    // the desktop.
    EXPECT_EQ(notifier->shown_count(), 0u);
    EXPECT_EQ(pool.run_all(), 1u);
    EXPECT_EQ(notifier->shown_count(), 1u);

    // A notifier that merely hands notifications on does not block, so the show now runs within
    // the dispatch and leaves the pool empty.
    notifier->hands_off = true;
    auto handed = call("notify", { { "options", { { "title", "b" } } } }, Feature::Dispatch::Handled, true);
    EXPECT_TRUE(handed->answered && handed->ok);
    EXPECT_EQ(notifier->shown_count(), 2u);
    EXPECT_EQ(notifier->wait_for_shown(1).notification.title, "b");
    EXPECT_EQ(pool.run_all(), 0u);
}

TEST_F(NotificationFeatureTest, NotifyFailsWhenTheExecutableCannotBeFound)
{
    // The lookup's message must reach the page unchanged, with no prefix added.
    executable_error = "No such file or directory (os error 2)";
    auto const answer = run("notify", { { "options", Json::object() } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "No such file or directory (os error 2)");
    // The lookup comes before the show, so a failed one leaves nothing on screen.
    EXPECT_EQ(notifier->shown_count(), 0u);
}

TEST_F(NotificationFeatureTest, WaitingDeliverySendsTheActionMessageToEveryListener)
{
    // Channels 10 and 13 are to receive the message. Channel 11 listens for a different event, and
    // 12 fails on delivery, placed before 13 to prove that one broken channel does not stop the
    // rest.
    listen(10);
    listen(11, "notification");
    listen(12);
    listen(13);
    sink->fail(12);
    // The same id is registered twice, and the second call replaces the first: the buttons below
    // are yes and no, without old.
    ASSERT_TRUE(run("register_action_types", Json::parse(R"({"types": [{"id": "reply", "actions": [{"id": "old", "title": "Old"}]}]})")).ok);
    ASSERT_TRUE(run("register_action_types", Json::parse(R"({"types": [{"id": "reply", "actions": [
        {"id": "yes", "title": "Oui"}, {"id": "no", "title": "Non"}]}]})")).ok);

    auto const answer = run("notify", Json::parse(R"({"options": {"id": 5, "title": "T", "actionTypeId": "reply", "sound": "IM"}})"));
    ASSERT_TRUE(answer.ok) << answer.value;
    auto const shown = notifier->wait_for_shown(0);
    // A listener for actionPerformed exists, so this delivery waits for the user's response.
    EXPECT_TRUE(shown.waiting);
    EXPECT_EQ(shown.notification.buttons, (std::vector<Button> { { "yes", "Oui" }, { "no", "Non" } }));
    EXPECT_EQ(shown.notification.sound, "IM");

    // The id of the pressed button comes back to the page as actionId.
    respond(UserResponse { UserResponse::Kind::Activated, "no" });
    auto const deliveries = sink->wait_for(2);
    // Compared as text, so the set of keys, their sorted order and the defaults for options that
    // were not given are all fixed here. Both channels see index 0, which shows that messages are
    // numbered per channel.
    std::string const message
        = R"({"index":0,"message":{"actionId":"no","inputValue":null,"notification":{"actionTypeId":"reply","attachments":[],)"
          R"("autoCancel":false,"body":null,"channelId":null,"chronometerCountDown":false,"extra":{},"group":null,)"
          R"("groupSummary":false,"icon":null,"iconColor":null,"id":5,"inboxLines":[],"largeBody":null,"largeIcon":null,)"
          R"("ongoing":false,"schedule":null,"silent":false,"sound":"IM","summary":null,"title":"T","usesChronometer":false,"when":null}}})";
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0], std::make_pair(10u, message));
    EXPECT_EQ(deliveries[1], std::make_pair(13u, message));
}

TEST_F(NotificationFeatureTest, BodyActivationIsTapAndDismissalSendsNothing)
{
    listen(1);
    std::vector<std::int32_t> ids;
    bool handler_ran_first = false;
    // A handler inside the shell is called before the page's listeners: the sink must still be
    // empty at this point.
    feature->state().add_action_handler([&](Json const& message) {
        handler_ran_first = sink->deliveries().empty();
        ids.push_back(message["notification"]["id"].get<std::int32_t>());
    });

    // Unknown action type: no buttons, and no error.
    ASSERT_TRUE(run("notify", Json::parse(R"({"options": {"actionTypeId": "missing"}})")).ok);
    EXPECT_TRUE(notifier->wait_for_shown(0).notification.buttons.empty());
    // Answered first because this is the oldest waiting delivery. Without an answer here, the next
    // respond would go to the wrong notification.
    respond(UserResponse { UserResponse::Kind::Dismissed, {} });

    ASSERT_TRUE(run("notify", Json::parse(R"({"options": {}})")).ok);
    notifier->wait_for_shown(1);
    // A failed response is treated like a dismissal as far as the page is concerned: no message is
    // sent.
    respond(make_error("failed to get notification response: the service left"));
    EXPECT_TRUE(sink->deliveries().empty());

    ASSERT_TRUE(run("notify", Json::parse(R"({"options": {"id": 9}})")).ok);
    notifier->wait_for_shown(2);
    // An empty action id stands for a click on the notification itself, and the page receives it
    // as tap.
    respond(UserResponse { UserResponse::Kind::Activated, "" });
    auto const deliveries = sink->wait_for(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_NE(deliveries[0].second.find(R"("actionId":"tap")"), std::string::npos);
    // A single id proves that the dismissal and the failure did not reach the shell's handler
    // either.
    EXPECT_EQ(ids, (std::vector<std::int32_t> { 9 }));
    EXPECT_TRUE(handler_ran_first);
}

TEST_F(NotificationFeatureTest, RemoveListenerRemovesEveryMatchAndKeepsOrder)
{
    // Five entries in all: channels 1, 2, 1 and 3 for actionPerformed, plus channel 1 for another
    // event. Registering a channel twice gives two entries.
    listen(1);
    listen(2);
    listen(1);
    listen(3);
    listen(1, "notification");
    // Removing a channel that does not listen succeeds and changes nothing.
    auto answer = call("remove_listener", { { "event", "actionPerformed" }, { "channelId", 4 } });
    ASSERT_TRUE(answer->answered && answer->ok);
    EXPECT_EQ(feature->state().listener_count(), 5u);
    answer = call("remove_listener", { { "event", "actionPerformed" }, { "channelId", 1 } });
    ASSERT_TRUE(answer->answered && answer->ok);
    EXPECT_EQ(answer->value, nullptr);
    // Both actionPerformed entries of channel 1 are gone, so 5 - 2 = 3. Its entry for the other
    // event stays, as event and channel must both match.
    EXPECT_EQ(feature->state().listener_count(), 3u);

    // Emitted straight from the state, without a notification, to see who is left and in which
    // order: 2, then 3.
    feature->state().emit_action(Json { { "actionId", "tap" } });
    auto const deliveries = sink->deliveries();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].first, 2u);
    EXPECT_EQ(deliveries[1].first, 3u);

    // With no "actionPerformed" listener left, delivery is detached again.
    call("remove_listener", { { "event", "actionPerformed" }, { "channelId", 2 } });
    call("remove_listener", { { "event", "actionPerformed" }, { "channelId", 3 } });
    ASSERT_TRUE(run("notify", Json::parse(R"({"options": {}})")).ok);
    // One listener remains, but for the event named notification, and that does not make a
    // delivery wait.
    EXPECT_FALSE(notifier->wait_for_shown(0).waiting);
}

TEST_F(NotificationFeatureTest, ListenersAreBoundedAndGoWithTheirPage)
{
    // Fills every place with the ids 0 to 255, so the next registration is the 257th and is
    // refused.
    for (std::uint32_t id = 0; id < max_listeners; ++id)
        listen(id);
    auto const refused = call("register_listener", { { "event", "actionPerformed" }, { "handler", "__CHANNEL__:999" } });
    ASSERT_TRUE(refused->answered);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->value, "too many listeners: at most 256 can be registered");
    // The refused call neither added an entry nor pushed out an older one.
    EXPECT_EQ(feature->state().listener_count(), max_listeners);

    // Another web view's page keeps its entries when this one's document goes.
    feature->state().remove_page_listeners("main");
    EXPECT_EQ(feature->state().listener_count(), 0u);
    // The label given at registration decides whose entry it is: 7 belongs to other, 8 to main.
    // Removing main's entries must therefore leave exactly one.
    webview_label = "other";
    listen(7);
    webview_label = "main";
    listen(8);
    feature->state().remove_page_listeners("main");
    EXPECT_EQ(feature->state().listener_count(), 1u);
    feature->state().remove_page_listeners("other");
    EXPECT_EQ(feature->state().listener_count(), 0u);

    // With its page's listeners gone, a notification is detached again.
    ASSERT_TRUE(run("notify", Json::parse(R"({"options": {}})")).ok);
    EXPECT_FALSE(notifier->wait_for_shown(0).waiting);
}

TEST_F(NotificationFeatureTest, TheActionTypeRegistryIsBounded)
{
    // Builds the arguments for count types with one action each, named from t followed by first:
    // types(256, 1) holds just t256.
    auto const types = [](int first, int count, std::size_t title_size = 1) {
        Json list = Json::array();
        for (int i = first; i < first + count; ++i)
            list.push_back({ { "id", "t" + std::to_string(i) }, { "actions", { { { "id", "a" }, { "title", std::string(title_size, 'x') } } } } });
        return Json { { "types", list } };
    };
    std::string const too_many = "too many action types: at most 256 can be registered";
    // One call past the bound changes nothing.
    auto answer = run("register_action_types", types(0, 257));
    EXPECT_EQ(answer.value, too_many);
    // The call is refused as a whole. Had the first 256 types been kept, t0 would be found here.
    EXPECT_FALSE(feature->state().find_action_type("t0"));
    ASSERT_TRUE(run("register_action_types", types(0, 256)).ok);
    // All 256 places are taken, so a single new id is one too many.
    EXPECT_EQ(run("register_action_types", types(256, 1)).value, too_many);
    // Replacing a type, even twice in one call, takes no new place.
    ASSERT_TRUE(run("register_action_types", Json::parse(R"({"types": [{"id": "t5", "actions": []}, {"id": "t5", "actions": [{"id": "b", "title": "B"}]}]})")).ok);
    // When an id occurs twice in one call, the later entry wins.
    EXPECT_EQ(feature->state().find_action_type("t5")->actions.at(0).id, "b");

    // Their texts share a budget too.
    NotificationState state;
    // This state is separate from the feature's, whose 256 places are full by now and would refuse
    // for the wrong reason.
    std::vector<ActionType> large(2);
    large[0].id = "a";
    Action action;
    action.id = "x";
    // 3 MiB of text fits in the budget of 4 MiB (4194304 bytes) once, but two such types need 6
    // MiB.
    action.title = std::string(3 * 1024 * 1024, 'y');
    large[0].actions.push_back(action);
    large[1] = large[0];
    // The copy needs an id of its own, or it would replace the first type instead of adding to the
    // total.
    large[1].id = "b";
    ASSERT_TRUE(state.register_action_types({ large[0] }));
    auto const refused = state.register_action_types({ large[1] });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "action types too large: at most 4194304 bytes of text can be registered");
    // Replacing the large type with a small one frees its bytes.
    ActionType small;
    small.id = "a";
    ASSERT_TRUE(state.register_action_types({ small }));
    // The same type that was refused above now fits, beside the few bytes of the small one.
    EXPECT_TRUE(state.register_action_types({ large[1] }));
}

class BoundedDeliveryTest : public NotificationFeatureTest {
protected:
    // At most two notifications may be queued for showing, three may wait for a response, and the
    // waiting ones share 8 KiB.
    BoundedDeliveryTest()
        : NotificationFeatureTest(DeliveryLimits { 2, 3, 8 * 1024 })
    {
    }

    // Names the action type t, which gives buttons only in a test that has registered it. The pool
    // is drained before returning, so consecutive calls do not pile up in the queue unless shows
    // are held.
    Answer notify(int id, std::string body = "b")
    {
        return run("notify", { { "options", { { "id", id }, { "body", body }, { "actionTypeId", "t" } } } });
    }
};

TEST_F(BoundedDeliveryTest, PastTheWaitingBoundNotificationsAreShownDetachedAndTheFirstStillReport)
{
    listen(1);
    ASSERT_TRUE(run("register_action_types", Json::parse(R"({"types": [{"id": "t", "actions": [{"id": "y", "title": "Oui"}]}]})")).ok);
    // Five notifications for three waiting places: the calls all succeed, and the surplus shows in
    // how they are delivered.
    for (int id = 0; id < 5; ++id)
        ASSERT_TRUE(notify(id).ok) << id;
    for (std::size_t i = 0; i < 5; ++i) {
        auto const shown = notifier->wait_for_shown(i);
        // Ids 0, 1 and 2 wait, while 3 and 4 are shown detached. The index equals the id, as each
        // call shows one notification.
        EXPECT_EQ(shown.waiting, i < 3) << i;
        // A notification whose response reaches no one offers no buttons.
        EXPECT_EQ(shown.notification.buttons.size(), i < 3 ? 1u : 0u) << i;
    }

    respond(UserResponse { UserResponse::Kind::Activated, "y" });
    auto const deliveries = sink->wait_for(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_NE(deliveries[0].second.find(R"("actionId":"y")"), std::string::npos);
    // The response went to the oldest waiting delivery, the one with id 0.
    EXPECT_NE(deliveries[0].second.find(R"("id":0,)"), std::string::npos);

    // The answered delivery gave its place back; a dismissal and a
    // response handler dropped uncalled do too.
    ASSERT_TRUE(notify(5).ok);
    EXPECT_TRUE(notifier->wait_for_shown(5).waiting);
    // Deliveries 1, 2 and 5 are waiting here. The dismissal ends 1, and dropping the handlers ends
    // 2 and 5, so all three places are free for 6, 7 and 8.
    respond(UserResponse { UserResponse::Kind::Dismissed, {} });
    notifier->drop_waiting();
    for (int id = 6; id < 9; ++id)
        ASSERT_TRUE(notify(id).ok);
    for (std::size_t i = 6; i < 9; ++i)
        EXPECT_TRUE(notifier->wait_for_shown(i).waiting) << i;
    // Still the one message from the activation: neither the dismissal nor the dropped handlers
    // sent anything.
    EXPECT_EQ(sink->deliveries().size(), 1u);
}

TEST_F(BoundedDeliveryTest, WaitingRecordsShareAByteBudget)
{
    // Without a listener all three would be detached anyway, and the byte budget would not be
    // tested.
    listen(1);
    // Body and record each carry the 3,000 bytes: past the 8 KiB budget
    // with the second one.
    ASSERT_TRUE(notify(1, std::string(3000, 'x')).ok);
    ASSERT_TRUE(notify(2, std::string(3000, 'x')).ok);
    // The first delivery takes a little over 6,000 of the 8,192 bytes. The second, being detached,
    // takes none, so this small one still fits in the rest.
    ASSERT_TRUE(notify(3, "small").ok);
    EXPECT_TRUE(notifier->wait_for_shown(0).waiting);
    EXPECT_FALSE(notifier->wait_for_shown(1).waiting);
    EXPECT_TRUE(notifier->wait_for_shown(2).waiting);
}

TEST_F(BoundedDeliveryTest, AFullQueueRefusesTheNotification)
{
    // A queue place is freed when the desktop takes the notification, not when the pool task ends,
    // so holding the shows keeps both places occupied although the pool is drained.
    notifier->hold_shows(true);
    ASSERT_TRUE(notify(1).ok);
    ASSERT_TRUE(notify(2).ok);
    // Both places are taken, so the third call is answered with an error and its notification
    // never reaches the notifier.
    auto const refused = notify(3);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, queue_full_error);
    EXPECT_EQ(notifier->shown_count(), 2u);

    // Once the desktop takes them, the queue has room again.
    notifier->hold_shows(false);
    ASSERT_TRUE(notify(4).ok);
    // Index 2 is the notification with id 4: the refused one left no entry.
    EXPECT_EQ(notifier->wait_for_shown(2).notification.body, "b");
    EXPECT_EQ(notifier->shown_count(), 3u);
}

TEST_F(NotificationFeatureTest, ReplacementScriptAsksTheShellForTheStartUpCheck)
{
    auto const script = NotificationFeature::replacement_script();
    // The placeholder must have been replaced by a value before the script is handed to a page.
    EXPECT_EQ(script.find("__NOTIFICATION_GRANTED_WITHOUT_ASKING__"), std::string::npos);
    // Windows grants notifications without asking; other desktops ask the shell.
    EXPECT_NE(script.find(build::notifications_granted_without_asking ? "const grantedWithoutAsking = true;"
                                                                      : "const grantedWithoutAsking = false;"),
        std::string::npos);
    EXPECT_NE(script.find("'use strict';"), std::string::npos);
}

// The application the feature is built into supplies its identity.
TEST(NotificationFeatureInApplication, TakesProductNameAndIdentifierFromTheConfiguration)
{
    auto notifier = std::make_shared<FakeNotifier>();
    NotificationServices services;
    services.notifier = notifier;
    services.executable_path = [] { return Result<std::filesystem::path>(std::filesystem::path("/opt/x/orvane-bin")); };
    // Runs tasks in place instead of queueing them, so command and show are both done when
    // handle_command returns.
    services.run_task = [](std::function<void()> task) { task(); };
    Builder builder;
    builder.add_feature(std::make_unique<NotificationFeature>(std::move(services)));
    auto config = build_embedded_configuration(AssetTable {});
    ASSERT_TRUE(config) << config.error().message;
    auto app = builder.build(std::move(*config), std::make_unique<orvane::testing::NoPlatform>());
    ASSERT_TRUE(app) << app.error().message;
    // The application owns the feature, so this pointer is valid only as long as app lives.
    auto* feature = (*app)->feature_as<NotificationFeature>("notification");
    ASSERT_NE(feature, nullptr);
    EXPECT_EQ(feature->page_scripts(**app), std::vector<std::string> { NotificationFeature::replacement_script() });

    PageCall page_call;
    page_call.name = "notify";
    page_call.args = { { "options", Json::object() } };
    // Starts as a text that is not the expected null, so a reply that never comes is noticed.
    Json result = "unanswered";
    page_call.responder = Responder([&](IpcAnswer reply) { result = std::get<Json>(reply.body); });
    EXPECT_EQ(feature->handle_command(**app, page_call), Feature::Dispatch::Handled);
    EXPECT_EQ(result, nullptr);
    auto const shown = notifier->wait_for_shown(0);
    // No identity is set by hand here, so the title for a call without one can only have come from
    // the application's configuration.
    EXPECT_EQ(shown.notification.title, "Orvane");
    EXPECT_EQ(shown.notification.application_identifier, (*app)->config().config().identifier);
    // The name is the last part of the executable's path, /opt/x/orvane-bin, and not the product
    // name.
    EXPECT_EQ(shown.notification.application_name, "orvane-bin");
}

}
}
