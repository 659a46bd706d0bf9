// Delivery through the freedesktop notification service, against a mock
// server (python3-dbusmock's notification_daemon template) on a private
// session bus that the suite starts and ends by pid.
#include "notify/delivery_linux.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <sys/stat.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Handed to every spawned program, so the bus address that SetUpTestSuite puts in the environment
// reaches the mock server.
extern char** environ;

namespace orvane::notify {
namespace {

using namespace std::chrono_literals;

// Starts a program with the current environment; its standard output goes
// to `stdout_fd` when given.
pid_t spawn(std::vector<std::string> const& argv, int stdout_fd = -1)
{
    // The pointers borrow from argv, which outlives the call. The const_cast is there because
    // posix_spawn takes its arguments as non-const char pointers, and the list must end with a
    // null pointer.
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 does not inherit close-on-exec, so a descriptor opened with O_CLOEXEC
    // still works as the child's standard output.
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a full path. It returns an error
    // number instead of setting errno; any failure becomes -1, which end_process ignores.
    int const rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Stops a child and reaps it, then resets the pid so that a second call does nothing. The test
// that ends its server early needs this, because TearDown calls it again.
void end_process(pid_t& pid)
{
    // A pid of 0 or -1 must not reach kill, which would signal the whole process group or every
    // process it may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Blocks until the child has exited, so it is gone before the caller goes on.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// The arguments of one recorded Notify call that the tests look at; the replaced id and the
// timeout are left out.
struct NotifyCall {
    std::string app_name;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    GVariant* hint_dict = nullptr;
};

// Runs a real notifier against a mock server. The bus is shared by the suite, while each test gets
// its own server and notifier, so the recorded calls and the notification ids start over at 1 in
// every test. A test shows something, waits in notify_calls until the mock has it, and may then
// use emit to play the user's part.
class FreedesktopDelivery : public ::testing::Test {
protected:
    // One bus for the life of the process: the process keeps its first
    // session bus connection, and the notifier its service thread, for good.
    static void SetUpTestSuite()
    {
        // Suite setup runs again when the tests are repeated in one process, and the running bus
        // is then kept.
        if (s_bus_pid > 0)
            return;
        // Registered before anything is created, so a failed assertion further down still gets
        // cleaned up. end_bus copes with a bus that did not start and a folder that was not made.
        std::atexit(end_bus);
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char folder_template[] = "/tmp/orvane-notify-XXXXXX";
        ASSERT_NE(mkdtemp(folder_template), nullptr);
        s_folder = folder_template;
        // The socket lives in a sub-folder, never directly under /.
        std::string const bus_folder = s_folder + "/bus";
        ASSERT_EQ(mkdir(bus_folder.c_str(), 0700), 0);
        s_address = "unix:path=" + bus_folder + "/socket";

        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        // The daemon writes its address to descriptor 1, which is the pipe. With --nofork it keeps
        // the pid returned here, so end_bus signals the right process.
        s_bus_pid = spawn({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                              "--address=" + s_address },
            pipe_fds[1]);
        // While this process held a write end, the read loop below would see no end of file if the
        // daemon died, and would hang.
        close(pipe_fds[1]);
        ASSERT_GT(s_bus_pid, 0);
        // The daemon prints its address once it listens.
        std::string printed;
        char c = 0;
        // Blocks until a full line has arrived. If the daemon exits first, read returns 0 and the
        // address stays empty, which the assertion below reports.
        while (read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            printed += c;
        close(pipe_fds[0]);
        ASSERT_FALSE(printed.empty()) << "dbus-daemon did not start";
        // Must come before the first use of the session bus, since GLib keeps the connection it
        // makes then.
        setenv("DBUS_SESSION_BUS_ADDRESS", printed.c_str(), 1);
    }

    static void end_bus()
    {
        // The bus goes first because its socket lies in the folder removed next.
        end_process(s_bus_pid);
        if (!s_folder.empty())
            std::filesystem::remove_all(s_folder);
    }

    void SetUp() override
    {
        GError* error = nullptr;
        // Returns a new reference to the shared connection; TearDown gives it back.
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        ASSERT_NE(m_bus, nullptr) << (error ? error->message : "");
        start_server();
    }

    void TearDown() override
    {
        end_process(m_server_pid);
        // The bus may drop the name a little after the process ends. Without this wait the next
        // start_server could take the old owner for its own server.
        wait_for_owner(false);
        g_clear_object(&m_bus);
    }

    // Starts the mock and returns once it owns the notification name. The capabilities are
    // separated by spaces and pasted into a JSON string as they are, so they must not contain
    // quotes or backslashes.
    void start_server(std::string const& capabilities = "body actions")
    {
        // The mock logs every call on its standard output: keep it out of
        // the test report.
        int const quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        m_server_pid = spawn({ "/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-p",
                                 R"({"capabilities": ")" + capabilities + R"("})" },
            quiet);
        // The child has its own copy by now.
        close(quiet);
        ASSERT_GT(m_server_pid, 0);
        ASSERT_TRUE(wait_for_owner(true)) << "the mock notification server did not appear";
    }

    // Polls until the name is owned, or free, as wanted. It tries 200 times with 50 ms pauses,
    // about 10 seconds, and then returns false. A call that fails counts as no owner.
    bool wait_for_owner(bool wanted)
    {
        for (int i = 0; i < 200; ++i) {
            GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            // A gboolean is an int, and g_variant_get writes one through this pointer, so a C++
            // bool would be too small.
            gboolean owned = FALSE;
            if (reply) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            if (static_cast<bool>(owned) == wanted)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The Notify calls the mock recorded, waiting until there are `count`.
    std::vector<NotifyCall> notify_calls(std::size_t count)
    {
        std::vector<NotifyCall> calls;
        for (int attempt = 0; attempt < 200; ++attempt) {
            // GetCalls returns the whole log each time, so keeping the earlier results would count
            // calls twice.
            calls.clear();
            GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.Notifications",
                "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
                G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                GVariantIter* iter = nullptr;
                g_variant_get(reply, "(a(tsav))", &iter);
                guint64 time = 0;
                char const* method = nullptr;
                GVariantIter* args = nullptr;
                // The loop form frees the strings and iterators of the previous turn itself. That
                // makes continue fine here, but a break would leave args to be freed by hand. The
                // method name is borrowed and valid for this turn only.
                while (g_variant_iter_loop(iter, "(t&sav)", &time, &method, &args)) {
                    if (std::string_view(method) != "Notify")
                        continue;
                    std::vector<GVariant*> values;
                    GVariant* value = nullptr;
                    // Unlike the loop form, this hands over a reference for each value; they are
                    // released once the call has been copied.
                    while (g_variant_iter_next(args, "v", &value))
                        values.push_back(value);
                    // Positions follow the Notify signature: name 0, replaced id 1, icon 2,
                    // summary 3, body 4, actions 5, hints 6, timeout 7.
                    NotifyCall call;
                    call.app_name = g_variant_get_string(values[0], nullptr);
                    call.icon = g_variant_get_string(values[2], nullptr);
                    call.summary = g_variant_get_string(values[3], nullptr);
                    call.body = g_variant_get_string(values[4], nullptr);
                    for (gsize i = 0; i < g_variant_n_children(values[5]); ++i) {
                        GVariant* action = g_variant_get_child_value(values[5], i);
                        call.actions.emplace_back(g_variant_get_string(action, nullptr));
                        g_variant_unref(action);
                    }
                    // The extra reference keeps the hints usable after the values and the reply
                    // are released.
                    call.hint_dict = g_variant_ref(values[6]);
                    for (auto* v : values)
                        g_variant_unref(v);
                    calls.push_back(std::move(call));
                }
                g_variant_iter_free(iter);
                g_variant_unref(reply);
            }
            // More calls than asked for are returned too, so callers check the exact size
            // themselves.
            if (calls.size() >= count)
                return calls;
            std::this_thread::sleep_for(50ms);
        }
        // ASSERT macros work only in functions returning void; this records the failure and lets
        // the caller's size check end the test.
        ADD_FAILURE() << "expected " << count << " Notify calls, got " << calls.size();
        return calls;
    }

    // Gives a hint in GVariant text form: a string comes with single quotes, as in
    // 'message-new-email', and a boolean as true or false. Expected values have to be written the
    // same way.
    static std::string hint(NotifyCall const& call, char const* key)
    {
        GVariant* value = g_variant_lookup_value(call.hint_dict, key, nullptr);
        if (!value)
            return "(absent)";
        gchar* text = g_variant_print(value, FALSE);
        std::string out = text;
        g_free(text);
        g_variant_unref(value);
        return out;
    }

    // Has the mock emit a signal of the notification interface.
    void emit(char const* name, char const* signature, GVariant* args_tuple)
    {
        // g_variant_new returns a floating reference. Taking ownership here lets the function read
        // the tuple and then release it.
        g_variant_ref_sink(args_tuple);
        // EmitSignal wants an array of variants, so each member of the tuple is wrapped by itself:
        // (1, 2) becomes an array of two variants. The builder is used up when g_variant_new takes
        // it below.
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        for (gsize i = 0; i < g_variant_n_children(args_tuple); ++i) {
            GVariant* child = g_variant_get_child_value(args_tuple, i);
            g_variant_builder_add(&args, "v", child);
            g_variant_unref(child);
        }
        g_variant_unref(args_tuple);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.Notifications",
            "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "EmitSignal",
            g_variant_new("(sssav)", "org.freedesktop.Notifications", name, signature, &args), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        // A failure ends only this function; the test carries on and then fails at its own wait.
        ASSERT_NE(reply, nullptr) << (error ? error->message : "");
        g_variant_unref(reply);
    }

    // Shows a notification in waiting delivery; the future is ready with
    // its first response (or the error that ended the wait).
    std::future<Result<UserResponse>> wait_in_background(DesktopNotification notification)
    {
        // Both callbacks need the promise, and a promise cannot be copied, so they share it.
        auto promise = std::make_shared<std::promise<Result<UserResponse>>>();
        auto future = promise->get_future();
        m_notifier->show(notification, [promise](Result<> shown) {
            // Success leaves the promise open for the response. Setting it here as well would make
            // the later set_value throw, since a promise takes one value.
            if (!shown)
                promise->set_value(tl::unexpected(shown.error()));
        }, [promise](Result<UserResponse> response) { promise->set_value(std::move(response)); });
        return future;
    }

    // Shows a notification in detached delivery; the future is ready once
    // the server took it or showing failed.
    std::future<Result<>> show_detached(DesktopNotification const& notification)
    {
        auto promise = std::make_shared<std::promise<Result<>>>();
        auto future = promise->get_future();
        // The null response handler is what makes this a detached delivery.
        m_notifier->show(notification, [promise](Result<> shown) { promise->set_value(std::move(shown)); }, nullptr);
        return future;
    }

    static DesktopNotification notification(std::string title, std::optional<std::string> sound, std::vector<Button> buttons = {})
    {
        DesktopNotification n;
        n.application_name = "orvane";
        n.application_identifier = "fr.belmora.orvane";
        n.title = std::move(title);
        n.body = "Corps";
        n.sound = std::move(sound);
        n.buttons = std::move(buttons);
        return n;
    }

    static inline std::string s_folder;
    static inline std::string s_address;
    static inline pid_t s_bus_pid = -1;

    GDBusConnection* m_bus = nullptr;
    pid_t m_server_pid = -1;
    // Created with the fixture object, after the suite has set the bus address but before SetUp
    // starts the server.
    std::shared_ptr<Notifier> m_notifier = make_freedesktop_notifier();
};

TEST_F(FreedesktopDelivery, DetachedShowsTitleBodyIconAndSoundHints)
{
    struct Case {
        std::optional<std::string> sound;
        std::optional<std::string> icon;
        std::string_view suppress;
        std::string_view sound_name;
        std::string_view expected_icon;
    };
    // Silence and a named sound exclude each other, and Default sends neither hint, leaving the
    // server to its own sound.
    Case const cases[] = {
        { std::nullopt, std::nullopt, "true", "(absent)", "fr.belmora.orvane" },
        { "Default", "mail-unread", "(absent)", "(absent)", "mail-unread" },
        { "Mail", std::nullopt, "(absent)", "'message-new-email'", "fr.belmora.orvane" },
        { "Call3", std::nullopt, "(absent)", "'phone-incoming-call'", "fr.belmora.orvane" },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto n = notification("Titre " + std::to_string(i), cases[i].sound);
        n.icon = cases[i].icon;
        auto shown = show_detached(n);
        ASSERT_EQ(shown.wait_for(20s), std::future_status::ready);
        ASSERT_TRUE(shown.get());
        // The log grows through the loop, so turn i expects i + 1 calls and its own is the last.
        auto const calls = notify_calls(i + 1);
        ASSERT_EQ(calls.size(), i + 1);
        auto const& call = calls[i];
        EXPECT_EQ(call.app_name, "orvane");
        EXPECT_EQ(call.summary, "Titre " + std::to_string(i));
        EXPECT_EQ(call.body, "Corps");
        EXPECT_EQ(call.icon, cases[i].expected_icon);
        EXPECT_TRUE(call.actions.empty()) << "a detached notification offers no actions";
        EXPECT_EQ(hint(call, "suppress-sound"), cases[i].suppress) << i;
        EXPECT_EQ(hint(call, "sound-name"), cases[i].sound_name) << i;
        EXPECT_EQ(hint(call, "desktop-entry"), "'fr.belmora.orvane'");
    }
}

TEST_F(FreedesktopDelivery, ButtonsAndBodyReportTheirActionIds)
{
    struct Case {
        char const* invoked;
        std::string_view reported;
    };
    // The number in a key is the button's position from 0, so button-1 is the second button and
    // reports its id, no. A click on the body comes as default and reports an empty string, as
    // does button-2, whose own id is empty.
    Case const cases[] = { { "button-1", "no" }, { "default", "" }, { "button-2", "" } };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto waiting = wait_in_background(notification("Q", "IM", { { "yes", "Oui" }, { "no", "Non" }, { "", "Plus tard" } }));
        // Waiting until the mock has the call keeps the signal below from naming a notification
        // that does not exist yet.
        auto const calls = notify_calls(i + 1);
        ASSERT_EQ(calls.size(), i + 1);
        // The list alternates key and label, with the pair for the body in front of the buttons.
        EXPECT_EQ(calls[i].actions, (std::vector<std::string> { "default", "Ouvrir", "button-0", "Oui", "button-1", "Non", "button-2", "Plus tard" }));
        EXPECT_EQ(hint(calls[i], "sound-name"), "'message-new-instant'");
        // The mock numbers its notifications from 1, so turn 0 answers id 1. The cast matters
        // because u reads a 32-bit value from the variable arguments.
        emit("ActionInvoked", "us", g_variant_new("(us)", static_cast<guint32>(i + 1), cases[i].invoked));
        ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready) << cases[i].invoked;
        auto const response = waiting.get();
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->kind, UserResponse::Kind::Activated);
        EXPECT_EQ(response->arguments, cases[i].reported);
        // An empty id is turned into tap, so a click on the body and a button without an id end up
        // the same.
        EXPECT_EQ(action_id_for(*response), cases[i].reported.empty() ? "tap" : std::string(cases[i].reported));
    }
}

TEST_F(FreedesktopDelivery, ClosingEndsTheWaitWithADismissal)
{
    auto waiting = wait_in_background(notification("Q", std::nullopt, { { "yes", "Oui" } }));
    ASSERT_EQ(notify_calls(1).size(), 1u);
    // Id 1 is the notification just shown; reason 2 means dismissed by the user in the
    // notification specification.
    emit("NotificationClosed", "uu", g_variant_new("(uu)", 1u, 2u));
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    auto const response = waiting.get();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->kind, UserResponse::Kind::Dismissed);
}

TEST_F(FreedesktopDelivery, AServerThatDiesEndsEveryWait)
{
    auto first = wait_in_background(notification("A", std::nullopt));
    auto second = wait_in_background(notification("B", std::nullopt));
    // Both calls must have reached the server before it is ended, or the test would cover failed
    // showing instead of broken waits.
    ASSERT_EQ(notify_calls(2).size(), 2u);
    end_process(m_server_pid);
    for (auto* waiting : { &first, &second }) {
        ASSERT_EQ(waiting->wait_for(20s), std::future_status::ready);
        auto const response = waiting->get();
        ASSERT_FALSE(response);
        // rfind with position 0 matches only at the start, so this tests the prefix and accepts
        // any detail after it.
        EXPECT_EQ(response.error().message.rfind("failed to get notification response: ", 0), 0u) << response.error().message;
    }

    // With no server on the bus, showing fails at once and nothing waits.
    ASSERT_TRUE(wait_for_owner(false));
    auto orphan = wait_in_background(notification("C", std::nullopt));
    ASSERT_EQ(orphan.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(orphan.get());
    auto detached = show_detached(notification("D", std::nullopt));
    ASSERT_EQ(detached.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(detached.get());

    // A server that comes back serves the next notification.
    start_server();
    auto again = wait_in_background(notification("E", std::nullopt));
    // The new server has an empty log and numbers from 1 again, hence one call here and id 1
    // below.
    ASSERT_EQ(notify_calls(1).size(), 1u);
    emit("ActionInvoked", "us", g_variant_new("(us)", 1u, "default"));
    ASSERT_EQ(again.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(again.get());
}

TEST_F(FreedesktopDelivery, BodiesAreEscapedOnlyForServersThatRenderMarkup)
{
    std::string const body = R"(<a href="https://evil.example/">x</a> & <img src="/etc/passwd"/>)";
    std::string const escaped = "&lt;a href=&quot;https://evil.example/&quot;&gt;x&lt;/a&gt; &amp; &lt;img src=&quot;/etc/passwd&quot;/&gt;";
    struct Case {
        char const* capabilities;
        std::string expected;
    };
    // Only body-markup turns escaping on. The first row offers body-hyperlinks without it and
    // still gets the body unchanged.
    Case const cases[] = {
        { "body actions body-hyperlinks", body },
        { "body body-markup body-hyperlinks actions", escaped },
        { "body actions", body },
    };
    for (auto const& c : cases) {
        // Each server is asked afresh: the one before left the bus.
        end_process(m_server_pid);
        ASSERT_TRUE(wait_for_owner(false));
        start_server(c.capabilities);
        auto n = notification("<b>titre</b>", std::nullopt);
        n.body = body;
        auto shown = show_detached(n);
        ASSERT_EQ(shown.wait_for(20s), std::future_status::ready);
        ASSERT_TRUE(shown.get());
        auto const calls = notify_calls(1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].body, c.expected) << c.capabilities;
        // The summary is plain text on every server.
        EXPECT_EQ(calls[0].summary, "<b>titre</b>");
    }
}

// No session bus at all: in a fresh process, since the process keeps one
// bus connection for its life.
TEST(FreedesktopDeliveryWithoutBus, ShowingFailsAndNothingWaits)
{
    // This style runs the test program anew for the child, so it starts without the bus connection
    // and threads of this process. A plain fork would inherit them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if both deliveries failed, no response arrived and the response
    // handler was destroyed. The handler holds a second reference to responded, so a use count of
    // 1 proves it is gone; the loop allows about 5 seconds for that. If a future stays unset, the
    // alarm signal kills the child, which is not an exit with code 0. _Exit skips the exit
    // handlers and does not wait for the notifier's thread.
    EXPECT_EXIT(
        {
            alarm(20);   // a wait that never ends fails the test instead of hanging it
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/orvane-notify-no-such-folder/bus/socket", 1);
            auto notifier = make_freedesktop_notifier();
            DesktopNotification n;
            n.application_name = "orvane";
            n.application_identifier = "fr.belmora.orvane";
            std::promise<bool> detached;
            std::promise<bool> waiting;
            auto responded = std::make_shared<bool>(false);
            notifier->show(n, [&](Result<> shown) { detached.set_value(static_cast<bool>(shown)); }, nullptr);
            notifier->show(n, [&](Result<> shown) { waiting.set_value(static_cast<bool>(shown)); },
                [responded](Result<UserResponse>) { *responded = true; });
            bool const both_failed = !detached.get_future().get() && !waiting.get_future().get();
            // The failed waiting delivery drops its response handler.
            for (int i = 0; i < 500 && responded.use_count() > 1; ++i)
                std::this_thread::sleep_for(10ms);
            std::_Exit(both_failed && !*responded && responded.use_count() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}
}
