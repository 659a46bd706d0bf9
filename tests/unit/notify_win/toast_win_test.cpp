// Toast delivery against the stand-in toast service (tests/win/toast_standin),
// registered for this process's Wine prefix as the classes the shell
// activates.

#include "notify/delivery_win.hpp"
#include "notify/registry.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;
using namespace orvane::notify;
using namespace std::chrono_literals;

namespace {

// The order counts: register_classes takes a number and registers that many from the front, which
// lets a test take the service away from the back, the manager first.
constexpr wchar_t const* classes[] = {
    L"Windows.Data.Xml.Dom.XmlDocument",
    L"Windows.UI.Notifications.ToastNotification",
    L"Windows.UI.Notifications.ToastNotificationManager",
};

// The folder has no trailing backslash, so callers add one. The returned length leaves out the
// terminator, which is why the string is built from buffer and length.
std::wstring executable_folder()
{
    wchar_t buffer[MAX_PATH];
    DWORD const length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, length);
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring standin_path() { return executable_folder() + L"\\orvane_toast_standin.dll"; }

// The key under which the Windows Runtime looks a class up by name to find the DLL that implements
// it.
std::wstring class_key(wchar_t const* name)
{
    return std::wstring(L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\") + name;
}

// Registers the stand-in as the DLL of the given classes and removes the
// others, as a test prefix would have them.
void register_classes(std::size_t count)
{
    std::wstring const dll = standin_path();
    // Goes over the whole list whatever the count is, so the result does not depend on what an
    // earlier test left. With a count of 1, XmlDocument is registered and the other two keys are
    // deleted. The result of a deletion is not looked at, since the key may already be absent.
    for (std::size_t i = 0; i < std::size(classes); ++i) {
        std::wstring const key = class_key(classes[i]);
        if (i >= count) {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
            continue;
        }
        HKEY handle = nullptr;
        // Opens the key if it exists and creates it otherwise. The ASSERT leaves this function
        // alone, not the test that called it.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr), ERROR_SUCCESS);
        DWORD const in_process = 0;
        // The size of a REG_SZ value is given in bytes and counts the terminator, hence the + 1
        // before the multiplication.
        RegSetValueExW(handle, L"DllPath", 0, REG_SZ, reinterpret_cast<BYTE const*>(dll.c_str()),
            static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
        RegSetValueExW(handle, L"ActivationType", 0, REG_DWORD, reinterpret_cast<BYTE const*>(&in_process), sizeof in_process);
        RegCloseKey(handle);
    }
}

// The stand-in's control functions.
struct Standin {
    // Plain function pointers into the loaded DLL, null until load_standin fills them. Toasts are
    // named by their index in the order shown, from 0 after a reset.
    void (*reset)();
    void (*fail_at)(char const*);
    int (*shown_count)();
    int (*shown_field)(int, char const*, char*, int);
    int (*activate)(int, char const*);
    // Takes the toast's index, then the reason as a number; the tests use 0 for a user's
    // cancellation and 2 for a timeout.
    int (*dismiss)(int, int);
    int (*drop)(int);
    int (*live_handlers)();
    int (*apartment_refusals)();

    std::string field(int index, char const* name) const
    {
        int const size = shown_field(index, name, nullptr, 0);
        if (size < 0)
            return "<none>";
        // Room for the terminator is added for the call and cut off afterwards: a field of 5
        // characters is read into 6 bytes and resized to 5, so that it compares equal to a plain
        // string.
        std::string value(static_cast<std::size_t>(size) + 1, '\0');
        shown_field(index, name, value.data(), size + 1);
        value.resize(static_cast<std::size_t>(size));
        return value;
    }
};

// Hands the pointer back through a reference because ASSERT needs a function returning void.
template<typename F>
void bind(HMODULE module, char const* name, F& function)
{
    // GetProcAddress gives a generic function pointer. The step through void* lets it be cast to
    // the real signature without GCC's warning about incompatible function types. The signature is
    // taken on trust from Standin's field, so the two must be changed together with the DLL.
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(function, nullptr) << name;
}

Standin load_standin()
{
    // Starts with null pointers, so a missing DLL gives a value that SetUp can recognise by its
    // null reset.
    Standin s {};
    // The module is not unloaded, as the pointers must hold for the whole run. Being loaded from
    // the path that is also in the registry, it is the same module the runtime activates classes
    // from in this process, so these functions see the toasts the shell shows.
    HMODULE module = LoadLibraryW(standin_path().c_str());
    // EXPECT and not ASSERT, because this function returns a value; the return below does the
    // stopping.
    EXPECT_NE(module, nullptr);
    if (!module)
        return s;
    bind(module, "standin_reset", s.reset);
    bind(module, "standin_fail_at", s.fail_at);
    bind(module, "standin_shown_count", s.shown_count);
    bind(module, "standin_shown_field", s.shown_field);
    bind(module, "standin_activate", s.activate);
    bind(module, "standin_dismiss", s.dismiss);
    bind(module, "standin_drop", s.drop);
    bind(module, "standin_live_handlers", s.live_handlers);
    bind(module, "standin_apartment_refusals", s.apartment_refusals);
    return s;
}

// A complete notification with no sound set, which the expected documents show as silent. The
// default texts are repeated in the tests' expected documents.
DesktopNotification notification(std::string title = "Titre", std::string body = "Corps")
{
    DesktopNotification n;
    n.application_name = "orvane.exe";
    n.application_identifier = "fr.belmora.orvane";
    n.application_user_model_id = "fr.belmora.orvane";
    n.title = std::move(title);
    n.body = std::move(body);
    return n;
}

// Every outcome a response handler was called with.
class Responses {
public:
    // The handler keeps a pointer to this object, so the object must live until the last call can
    // have come. The lock is there because a response may arrive on another thread than the
    // test's.
    ResponseHandler handler()
    {
        return [this](Result<UserResponse> outcome) {
            {
                std::lock_guard guard(m_lock);
                m_outcomes.push_back(std::move(outcome));
            }
            // Signalled after the lock is released, so the woken thread does not run straight into
            // it.
            m_changed.notify_all();
        };
    }
    bool wait_for(std::size_t count)
    {
        std::unique_lock guard(m_lock);
        // The condition is checked before sleeping, so an outcome that came before the wait is not
        // missed. It asks for at least that many; a test that wants an exact number compares the
        // size itself. False means 5 seconds went by.
        return m_changed.wait_for(guard, 5s, [&] { return m_outcomes.size() >= count; });
    }
    std::vector<Result<UserResponse>> outcomes()
    {
        std::lock_guard guard(m_lock);
        // A copy made under the lock, which the caller can read while further outcomes arrive.
        return m_outcomes;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Result<UserResponse>> m_outcomes;
};

// Runs each task on a thread of its own, as the worker pool would, and
// waits for them all at the end.
class Pool {
public:
    // Joins without taking the lock, so no task may be handed in once destruction has begun. A
    // task that does not end keeps the test from ending.
    ~Pool()
    {
        for (auto& thread : m_threads)
            thread.join();
    }
    std::function<void(std::function<void()>)> run_task()
    {
        // Captures the pool itself, so the pool must outlive whoever holds the function. That is
        // why the tests declare it before Deliveries: locals are destroyed in reverse order.
        return [this](std::function<void()> task) {
            std::lock_guard guard(m_lock);
            // The thread starts here, at once. The lock protects the vector, which may move its
            // threads as it grows.
            m_threads.emplace_back(std::move(task));
        };
    }

private:
    std::mutex m_lock;
    std::vector<std::thread> m_threads;
};

std::string const silent = R"(<audio silent="true"/>)";

// Builds the document a toast should have, for comparison as an exact string. The title and body
// must already be escaped by the caller, and rest holds what follows the visual part: the audio
// element, then the actions. An empty text is expected as a self-closed element, and the second
// text is empty in all cases.
std::string document(std::string const& title, std::string const& body, std::string const& rest)
{
    // Systems before major version 7 get the legacy template.
    std::string const template_name = system_major_version() < 7 ? "ToastText04" : "ToastGeneric";
    return R"(<toast duration="short"><visual><binding template=")" + template_name + R"(">)"
        + (title.empty() ? std::string(R"(<text id="1"/>)") : R"(<text id="1">)" + title + "</text>")
        + R"(<text id="2"/>)"
        + (body.empty() ? std::string(R"(<text id="3"/>)") : R"(<text id="3">)" + body + "</text>")
        + "</binding></visual>" + rest + "</toast>";
}

class ToastWin : public testing::Test {
protected:
    // Loaded once for the suite; the tests share the same function pointers.
    static void SetUpTestSuite() { s_standin = load_standin(); }
    // The prefix is left as plain Wine has it: no toast service.
    static void TearDownTestSuite() { register_classes(0); }

    void SetUp() override
    {
        // Stops here when the DLL or its first function could not be found, before a null pointer
        // would be called.
        ASSERT_NE(s_standin.reset, nullptr);
        // Puts back all three classes, since an earlier test may have left fewer.
        register_classes(3);
        s_standin.reset();
    }

    void TearDown() override
    {
        // The reset comes before the count: it makes the service let go of its toasts, which
        // should release the handlers they hold. One still alive after that is held by something
        // else. Objects local to the test are already gone at this point.
        s_standin.reset();
        EXPECT_EQ(s_standin.live_handlers(), 0) << "the toast's handlers outlived it";
    }

    // Waits until the service has shown `count` toasts.
    bool wait_for_shown(int count)
    {
        for (int i = 0; i < 500; ++i) {
            if (s_standin.shown_count() >= count)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    static Standin s_standin;
};

Standin ToastWin::s_standin {};

TEST_F(ToastWin, TheDocumentFollowsTheSoundTable)
{
    struct Case {
        std::optional<std::string> sound;
        std::string audio;
    };
    // Names are matched with their case: "Default" leaves the audio element out altogether, while
    // "default" is unknown and gives a silent toast. Alarms and calls go under Looping, and the
    // numbering stops within the table: "Call10" is a sound, "Call11" is not.
    Case const cases[] = {
        { std::nullopt, silent },
        { "Default", "" },
        { "default", silent },
        { "Nope", silent },
        { "IM", R"(<audio src="ms-winsoundevent:Notification.IM"/>)" },
        { "Mail", R"(<audio src="ms-winsoundevent:Notification.Mail"/>)" },
        { "Reminder", R"(<audio src="ms-winsoundevent:Notification.Reminder"/>)" },
        { "SMS", R"(<audio src="ms-winsoundevent:Notification.SMS"/>)" },
        { "Alarm", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm"/>)" },
        { "Alarm3", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm3"/>)" },
        { "Call10", R"(<audio src="ms-winsoundevent:Notification.Looping.Call10"/>)" },
        { "Call11", silent },
    };
    // The service is not reset between cases, so the toast of each case has the next index. A
    // toast that failed to show would shift the rest, hence the ASSERT.
    int index = 0;
    for (auto const& c : cases) {
        auto n = notification();
        n.sound = c.sound;
        ASSERT_TRUE(show_toast(n, nullptr)) << c.sound.value_or("(none)");
        EXPECT_EQ(s_standin.field(index, "xml"), document("Titre", "Corps", c.audio)) << c.sound.value_or("(none)");
        ++index;
    }
}

TEST_F(ToastWin, TextsStayTextAndButtonsKeepTheirOrder)
{
    auto n = notification("", "");
    // A button is its id, then its label: the label becomes the content attribute and the id the
    // arguments, which come back when it is pressed.
    n.buttons = { { "yes", "Oui" }, { "no", "Non" } };
    ASSERT_TRUE(show_toast(n, nullptr));
    EXPECT_EQ(s_standin.field(0, "xml"),
        document("", "", silent + R"(<actions><action content="Oui" arguments="yes"/><action content="Non" arguments="no"/></actions>)"));

    // Markup in a title, a body or a label is element or attribute text.
    auto markup = notification("</text><launch a=\"b\">", "Zoé & <b>");
    // Quotes differ by place: in an attribute they are expected as &quot;, while in the title's
    // text they stay as they are and only &, < and > are replaced.
    markup.buttons = { { "\"x\"", "<b>" } };
    ASSERT_TRUE(show_toast(markup, nullptr));
    EXPECT_EQ(s_standin.field(1, "xml"),
        document("&lt;/text&gt;&lt;launch a=\"b\"&gt;", "Zoé &amp; &lt;b&gt;",
            silent + R"(<actions><action content="&lt;b&gt;" arguments="&quot;x&quot;"/></actions>)"));
}

TEST_F(ToastWin, ShownUnderTheIdentityOrTheDevelopmentIdentity)
{
    auto n = notification();
    ASSERT_TRUE(show_toast(n, nullptr));
    // The application identifier is still set here, and is expected not to take the place of the
    // missing model id.
    n.application_user_model_id.reset();
    ASSERT_TRUE(show_toast(n, nullptr));
    EXPECT_EQ(s_standin.field(0, "identity"), "fr.belmora.orvane");
    EXPECT_EQ(s_standin.field(1, "identity"), "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe");
}

// What the response handler gets for each way the service answers: the
// first response, once.
TEST_F(ToastWin, TheFirstResponseIsTheOneThatCounts)
{
    // The kind and arguments are compared only when ok is true; the last case leaves them at their
    // defaults.
    struct Case {
        char const* name;
        std::function<void(Standin const&)> respond;
        bool ok;
        UserResponse::Kind kind;
        std::string arguments;
    };
    // A null argument activates the toast with no event arguments, and is expected to read like a
    // click on the body, with an empty string. The cases with two calls send the second straight
    // after the first, and the second must leave no trace. In the last, the toast is released
    // without an answer, which has to reach the handler as an error so that nobody waits for good.
    Case const cases[] = {
        { "button", [](Standin const& s) { s.activate(0, "reply"); }, true, UserResponse::Kind::Activated, "reply" },
        { "body", [](Standin const& s) { s.activate(0, ""); }, true, UserResponse::Kind::Activated, "" },
        { "no arguments object", [](Standin const& s) { s.activate(0, nullptr); }, true, UserResponse::Kind::Activated, "" },
        { "non-ASCII id", [](Standin const& s) { s.activate(0, "r\xC3\xA9pondre"); }, true, UserResponse::Kind::Activated, "r\xC3\xA9pondre" },
        { "user cancelled", [](Standin const& s) { s.dismiss(0, 0); }, true, UserResponse::Kind::Dismissed, "" },
        { "timed out", [](Standin const& s) { s.dismiss(0, 2); }, true, UserResponse::Kind::Dismissed, "" },
        { "dismissed, then activated", [](Standin const& s) { s.dismiss(0, 1); s.activate(0, "late"); }, true, UserResponse::Kind::Dismissed, "" },
        { "activated twice", [](Standin const& s) { s.activate(0, "first"); s.activate(0, "second"); }, true, UserResponse::Kind::Activated, "first" },
        { "activated, then dismissed", [](Standin const& s) { s.activate(0, "a"); s.dismiss(0, 0); }, true, UserResponse::Kind::Activated, "a" },
        { "service lets go", [](Standin const& s) { s.drop(0); }, false, {}, "" },
    };
    for (auto const& c : cases) {
        // Begins each case with no toasts, so that the responses can address index 0.
        s_standin.reset();
        Responses responses;
        ASSERT_TRUE(show_toast(notification(), responses.handler())) << c.name;
        ASSERT_EQ(s_standin.shown_count(), 1) << c.name;
        EXPECT_TRUE(responses.outcomes().empty()) << c.name << ": nothing answered yet";
        c.respond(s_standin);
        ASSERT_TRUE(responses.wait_for(1)) << c.name;
        // The service lets go of the toast: nothing more comes.
        s_standin.reset();
        // Read after the reset, because releasing the toast is itself a possible source of a
        // second outcome: a handler that reported the release after an answer would make the size
        // 2.
        auto const outcomes = responses.outcomes();
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        auto const& outcome = outcomes[0];
        // Fatal, because the branches below read either the value or the error, and the wrong one
        // is not there to read.
        ASSERT_EQ(outcome.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(outcome->kind, c.kind) << c.name;
            EXPECT_EQ(outcome->arguments, c.arguments) << c.name;
        } else {
            // rfind with position 0 can match at the start alone, so this tests for a prefix.
            EXPECT_EQ(outcome.error().message.rfind("failed to get notification response: ", 0), 0u) << outcome.error().message;
        }
    }
}

TEST_F(ToastWin, AFailureAtAnyStepEndsTheDeliveryAndReleasesEverything)
{
    // The steps stand roughly in the order a delivery goes through them. The later ones matter
    // most for the release: when add_Dismissed fails, a handler has already been added for
    // activation and must be given up again.
    char const* const steps[] = { "XmlDocument", "CreateElement", "SetAttribute", "CreateTextNode", "AppendChild",
        "ToastNotification", "CreateToastNotification", "add_Activated", "add_Dismissed", "ToastNotificationManager",
        "CreateToastNotifierWithId", "Show" };
    // One notifier serves all the steps, so a failed delivery must not keep it from trying the
    // next.
    auto notifier = make_toast_notifier();
    for (char const* step : steps) {
        s_standin.reset();
        s_standin.fail_at(step);
        // A vector and not a single value, so that a callback run twice shows. There is no wait
        // before the check: show has to report before it returns.
        std::vector<Result<>> shown;
        Responses responses;
        notifier->show(notification(), [&](Result<> outcome) { shown.push_back(std::move(outcome)); }, responses.handler());
        ASSERT_EQ(shown.size(), 1u) << step;
        EXPECT_FALSE(shown[0]) << step;
        // No response can come: the handler hears so at once, or never.
        for (auto const& outcome : responses.outcomes())
            EXPECT_FALSE(outcome) << step;
        EXPECT_LE(responses.outcomes().size(), 1u) << step;
        EXPECT_EQ(s_standin.shown_count(), 0) << step;
        // Counted before any reset, so the failed delivery itself must have released the handlers;
        // TearDown's check comes after a reset and would not tell.
        EXPECT_EQ(s_standin.live_handlers(), 0) << step;
    }
}

TEST_F(ToastWin, WithoutAToastServiceShowingFails)
{
    auto notifier = make_toast_notifier();
    // Each count fails one activation later: with 0 the document class is missing, with 1 the
    // notification class, with 2 the manager.
    for (std::size_t registered : { 0u, 1u, 2u }) {
        register_classes(registered);
        std::vector<Result<>> shown;
        Responses responses;
        notifier->show(notification(), [&](Result<> outcome) { shown.push_back(std::move(outcome)); }, responses.handler());
        ASSERT_EQ(shown.size(), 1u) << registered;
        EXPECT_FALSE(shown[0]) << registered;
        EXPECT_LE(responses.outcomes().size(), 1u) << registered;
    }
}

TEST_F(ToastWin, AThreadOutsideTheRuntimeJoinsTheMultithreadedApartment)
{
    // Starts as an error, so the test cannot pass if the thread did not set it.
    Result<> shown = make_error("not run");
    // A new thread has not entered an apartment, which the test's own thread may have done
    // already. join comes before the result is read, so the two threads do not touch it at once.
    std::thread fresh([&] { shown = show_toast(notification(), nullptr); });
    fresh.join();
    EXPECT_TRUE(shown) << (shown ? "" : shown.error().message);
    // Exactly one refusal is expected: the first call is turned down, the thread joins the
    // apartment, and the toast then goes through.
    EXPECT_EQ(s_standin.apartment_refusals(), 1);
    EXPECT_EQ(s_standin.shown_count(), 1);
}

TEST_F(ToastWin, WaitingDeliverySendsTheActionMessageOfTheFirstActivation)
{
    Pool pool;
    Deliveries deliveries(make_toast_notifier(), pool.run_task());
    auto state = std::make_shared<NotificationState>();
    std::mutex lock;
    std::vector<Json> sent;
    // May be called from one of the pool's threads, so the vector is read and written under the
    // lock.
    state->add_action_handler([&](Json const& message) {
        std::lock_guard guard(lock);
        sent.push_back(message);
    });
    auto sent_count = [&] {
        std::lock_guard guard(lock);
        return sent.size();
    };
    auto wait_for_sent = [&](std::size_t count) {
        for (int i = 0; i < 500 && sent_count() < count; ++i)
            std::this_thread::sleep_for(10ms);
        return sent_count() >= count;
    };
    // The caller's record is expected back unchanged under "notification" in the message.
    Json const record { { "id", 7 }, { "title", "Titre" } };

    auto n = notification();
    n.buttons = { { "b1", "Un" } };
    ASSERT_TRUE(deliveries.start(n, DeliveryMode::Waiting, record, state));
    ASSERT_TRUE(wait_for_shown(1));
    s_standin.activate(0, "b1");
    // The second activation must send nothing. If it did, "again" would take the place at index 1,
    // where "tap" is expected further down.
    s_standin.activate(0, "again");
    ASSERT_TRUE(wait_for_sent(1));
    EXPECT_EQ(sent[0], (Json { { "actionId", "b1" }, { "inputValue", nullptr }, { "notification", record } }));

    // The toast body reports "tap".
    ASSERT_TRUE(deliveries.start(notification(), DeliveryMode::Waiting, record, state));
    // The count and the indices run on through the test, as the service is not reset: this is the
    // second toast, at index 1.
    ASSERT_TRUE(wait_for_shown(2));
    s_standin.activate(1, "");
    ASSERT_TRUE(wait_for_sent(2));
    EXPECT_EQ(sent[1]["actionId"], "tap");

    // A dismissal, and an activation after it, report nothing.
    ASSERT_TRUE(deliveries.start(notification(), DeliveryMode::Waiting, record, state));
    ASSERT_TRUE(wait_for_shown(3));
    s_standin.dismiss(2, 0);
    s_standin.activate(2, "late");
    // Nothing can be waited for when no message should come, so the test gives a wrong one 200 ms
    // to appear and then counts.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sent_count(), 2u);
    // Each answered toast gave its waiting place back.
    EXPECT_EQ(deliveries.waiting(), 0u);
}

TEST_F(ToastWin, DetachedDeliveryListensToNoOne)
{
    Pool pool;
    Deliveries deliveries(make_toast_notifier(), pool.run_task());
    auto state = std::make_shared<NotificationState>();
    // Atomic, as an unwanted message could come from another thread.
    std::atomic<int> messages { 0 };
    state->add_action_handler([&](Json const&) { ++messages; });
    ASSERT_TRUE(deliveries.start(notification(), DeliveryMode::Detached, Json(), state));
    ASSERT_TRUE(wait_for_shown(1));
    s_standin.activate(0, "x");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(messages, 0);
}

// The way tests of another process see and answer toasts: a log of shown
// toasts and command files, in the folder TOAST_STANDIN_DIR names.
TEST_F(ToastWin, AnotherProcessCanReadAndAnswerThroughFiles)
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id keeps runs that go on at the same time out of each other's folder.
    std::wstring const folder = std::wstring(base) + L"toast-standin-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    SetEnvironmentVariableW(L"TOAST_STANDIN_DIR", folder.c_str());

    Responses responses;
    // The tab in the title is deliberate: the fields of the log line are separated by tabs.
    ASSERT_TRUE(show_toast(notification("A\tB"), responses.handler()));
    std::string shown_line;
    // Up to 100 tries of 20 ms, about 2 seconds. The file is opened afresh at each try, since it
    // may not exist yet or may still be empty.
    for (int i = 0; i < 100 && shown_line.empty(); ++i) {
        std::ifstream in((folder + L"\\shown.txt").c_str());
        std::getline(in, shown_line);
        if (shown_line.empty())
            std::this_thread::sleep_for(20ms);
    }
    // The line holds the index, the identity, the thread and the document. What comes before the
    // document is compared, with the thread taken from the service because it differs from run to
    // run.
    EXPECT_EQ(shown_line.substr(0, shown_line.find("\t<toast")), "0\tfr.belmora.orvane\t" + s_standin.field(0, "thread"));
    // Control characters are written as references: one toast, one line.
    EXPECT_NE(shown_line.find("<text id=\"1\">A&#9;B</text>"), std::string::npos) << shown_line;

    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the wait begins. The command gives the verb, the toast's index, then the arguments in
    // UTF-8.
    std::ofstream((folder + L"\\command-1.txt").c_str()) << "activate 0 r\xC3\xA9ponse\n";
    ASSERT_TRUE(responses.wait_for(1));
    auto const outcome = responses.outcomes().front();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->arguments, "r\xC3\xA9ponse");

    SetEnvironmentVariableW(L"TOAST_STANDIN_DIR", nullptr);
    // RemoveDirectoryW takes an empty folder only, so the files go first. One that was not written
    // makes its deletion fail without harm.
    for (wchar_t const* name : { L"\\shown.txt", L"\\done.txt", L"\\command-1.txt" })
        DeleteFileW((folder + name).c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST(ExecutablePath, IsThisProgram)
{
    auto const path = current_executable_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    // Tied to the name the test program is built under; renaming the program means changing it
    // here.
    EXPECT_EQ(path->filename(), "unit_notify_win.exe");
}

// Sets only a lower bound, because a Wine prefix can be configured to present an older system. The
// same function picks the template name in document(), so both templates can be expected,
// depending on the prefix.
TEST(SystemVersion, IsTheTrueMajorVersion)
{
    // Wine presents itself as Windows 10 unless told otherwise.
    EXPECT_GE(system_major_version(), 6u);
}

}
