// Toast delivery against the stand-in toast service (tests/win/toast_standin),
// registered for this process's Wine prefix as the classes the shell
// activates.

#include "notify/delivery_win.hpp"
#include "notify/registry.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;
using namespace orvane::notify;
using namespace std::chrono_literals;

namespace {

constexpr wchar_t const* classes[] = {
    L"Windows.Data.Xml.Dom.XmlDocument",
    L"Windows.UI.Notifications.ToastNotification",
    L"Windows.UI.Notifications.ToastNotificationManager",
};

std::wstring executable_folder()
{
    wchar_t buffer[MAX_PATH];
    DWORD const length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, length);
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring standin_path() { return executable_folder() + L"\\orvane_toast_standin.dll"; }

std::wstring class_key(wchar_t const* name)
{
    return std::wstring(L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\") + name;
}

// Registers the stand-in as the DLL of the given classes and removes the
// others, as a test prefix would have them.
void register_classes(std::size_t count)
{
    std::wstring const dll = standin_path();
    for (std::size_t i = 0; i < std::size(classes); ++i) {
        std::wstring const key = class_key(classes[i]);
        if (i >= count) {
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
            continue;
        }
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr), ERROR_SUCCESS);
        DWORD const in_process = 0;
        RegSetValueExW(handle, L"DllPath", 0, REG_SZ, reinterpret_cast<BYTE const*>(dll.c_str()),
            static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
        RegSetValueExW(handle, L"ActivationType", 0, REG_DWORD, reinterpret_cast<BYTE const*>(&in_process), sizeof in_process);
        RegCloseKey(handle);
    }
}

// The stand-in's control functions.
struct Standin {
    void (*reset)();
    void (*fail_at)(char const*);
    int (*shown_count)();
    int (*shown_field)(int, char const*, char*, int);
    int (*activate)(int, char const*);
    int (*dismiss)(int, int);
    int (*drop)(int);
    int (*live_handlers)();
    int (*apartment_refusals)();

    std::string field(int index, char const* name) const
    {
        int const size = shown_field(index, name, nullptr, 0);
        if (size < 0)
            return "<none>";
        std::string value(static_cast<std::size_t>(size) + 1, '\0');
        shown_field(index, name, value.data(), size + 1);
        value.resize(static_cast<std::size_t>(size));
        return value;
    }
};

template<typename F>
void bind(HMODULE module, char const* name, F& function)
{
    function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(function, nullptr) << name;
}

Standin load_standin()
{
    Standin s {};
    HMODULE module = LoadLibraryW(standin_path().c_str());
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

std::string const silent = R"(<audio silent="true"/>)";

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
    static void SetUpTestSuite() { s_standin = load_standin(); }

    void SetUp() override
    {
        ASSERT_NE(s_standin.reset, nullptr);
        register_classes(3);
        s_standin.reset();
    }

    void TearDown() override
    {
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
    n.buttons = { { "yes", "Oui" }, { "no", "Non" } };
    ASSERT_TRUE(show_toast(n, nullptr));
    EXPECT_EQ(s_standin.field(0, "xml"),
        document("", "", silent + R"(<actions><action content="Oui" arguments="yes"/><action content="Non" arguments="no"/></actions>)"));

    // Markup in a title, a body or a label is element or attribute text.
    auto markup = notification("</text><launch a=\"b\">", "Zoé & <b>");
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
    n.application_user_model_id.reset();
    ASSERT_TRUE(show_toast(n, nullptr));
    EXPECT_EQ(s_standin.field(0, "identity"), "fr.belmora.orvane");
    EXPECT_EQ(s_standin.field(1, "identity"), "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe");
}

// What a waiting delivery gets back for each way the service answers.
TEST_F(ToastWin, TheFirstResponseIsTheOneThatCounts)
{
    struct Case {
        char const* name;
        std::function<void(Standin const&)> respond;
        bool ok;
        UserResponse::Kind kind;
        std::string arguments;
    };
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
    auto notifier = make_toast_notifier();
    for (auto const& c : cases) {
        s_standin.reset();
        auto waiting = std::async(std::launch::async, [&] { return notifier->show_and_wait(notification()); });
        ASSERT_TRUE(wait_for_shown(1)) << c.name;
        // Still waiting: nothing answered yet.
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << c.name;
        c.respond(s_standin);
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << c.name;
        auto const outcome = waiting.get();
        ASSERT_EQ(outcome.has_value(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(outcome->kind, c.kind) << c.name;
            EXPECT_EQ(outcome->arguments, c.arguments) << c.name;
        } else {
            EXPECT_EQ(outcome.error().message.rfind("failed to get notification response: ", 0), 0u) << outcome.error().message;
        }
    }
}

TEST_F(ToastWin, AFailureAtAnyStepEndsTheDeliveryAndReleasesEverything)
{
    char const* const steps[] = { "XmlDocument", "CreateElement", "SetAttribute", "CreateTextNode", "AppendChild",
        "ToastNotification", "CreateToastNotification", "add_Activated", "add_Dismissed", "ToastNotificationManager",
        "CreateToastNotifierWithId", "Show" };
    auto notifier = make_toast_notifier();
    for (char const* step : steps) {
        s_standin.reset();
        s_standin.fail_at(step);
        EXPECT_FALSE(notifier->show(notification())) << step;
        // The waiting form returns too: no response can ever come.
        auto waiting = std::async(std::launch::async, [&] { return notifier->show_and_wait(notification()); });
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << step;
        auto const outcome = waiting.get();
        EXPECT_FALSE(outcome) << step;
        EXPECT_EQ(s_standin.shown_count(), 0) << step;
        EXPECT_EQ(s_standin.live_handlers(), 0) << step;
    }
}

TEST_F(ToastWin, WithoutAToastServiceShowingFailsAndNothingWaits)
{
    auto notifier = make_toast_notifier();
    for (std::size_t registered : { 0u, 1u, 2u }) {
        register_classes(registered);
        EXPECT_FALSE(notifier->show(notification())) << registered;
        auto waiting = std::async(std::launch::async, [&] { return notifier->show_and_wait(notification()); });
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << registered;
        EXPECT_FALSE(waiting.get()) << registered;
    }
}

TEST_F(ToastWin, AThreadOutsideTheRuntimeJoinsTheMultithreadedApartment)
{
    Result<> shown = make_error("not run");
    std::thread fresh([&] { shown = show_toast(notification(), nullptr); });
    fresh.join();
    EXPECT_TRUE(shown) << (shown ? "" : shown.error().message);
    EXPECT_EQ(s_standin.apartment_refusals(), 1);
    EXPECT_EQ(s_standin.shown_count(), 1);
}

TEST_F(ToastWin, WaitingDeliveryRunsOnItsOwnThreadAndSendsTheActionMessage)
{
    auto state = std::make_shared<NotificationState>();
    std::promise<Json> sent;
    std::atomic<int> messages { 0 };
    state->add_action_handler([&](Json const& message) {
        if (messages++ == 0)
            sent.set_value(message);
    });
    Json const record { { "id", 7 }, { "title", "Titre" } };
    auto n = notification();
    n.buttons = { { "b1", "Un" } };
    ASSERT_TRUE(start_delivery(n, DeliveryMode::Waiting, record, make_toast_notifier(), state, [](auto) { FAIL(); }));
    ASSERT_TRUE(wait_for_shown(1));
    EXPECT_EQ(s_standin.field(0, "thread"), "notification");
    s_standin.activate(0, "b1");
    auto message = sent.get_future();
    ASSERT_EQ(message.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(message.get(), (Json { { "actionId", "b1" }, { "inputValue", nullptr }, { "notification", record } }));

    // The toast body reports "tap"; a dismissal reports nothing.
    std::promise<Json> tapped;
    auto state2 = std::make_shared<NotificationState>();
    state2->add_action_handler([&](Json const& m) { tapped.set_value(m); });
    ASSERT_TRUE(start_delivery(notification(), DeliveryMode::Waiting, record, make_toast_notifier(), state2, [](auto) {}));
    ASSERT_TRUE(wait_for_shown(2));
    s_standin.activate(1, "");
    auto tap = tapped.get_future();
    ASSERT_EQ(tap.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(tap.get()["actionId"], "tap");

    auto state3 = std::make_shared<NotificationState>();
    std::atomic<int> after_dismissal { 0 };
    state3->add_action_handler([&](Json const&) { ++after_dismissal; });
    ASSERT_TRUE(start_delivery(notification(), DeliveryMode::Waiting, record, make_toast_notifier(), state3, [](auto) {}));
    ASSERT_TRUE(wait_for_shown(3));
    s_standin.dismiss(2, 0);
    s_standin.activate(2, "late");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(after_dismissal, 0);
    EXPECT_EQ(messages, 1);
}

TEST_F(ToastWin, DetachedDeliveryShowsOnThePoolAndListensToNoOne)
{
    std::vector<std::function<void()>> tasks;
    auto state = std::make_shared<NotificationState>();
    std::atomic<int> messages { 0 };
    state->add_action_handler([&](Json const&) { ++messages; });
    ASSERT_TRUE(start_delivery(notification(), DeliveryMode::Detached, Json(), make_toast_notifier(), state,
        [&](std::function<void()> task) { tasks.push_back(std::move(task)); }));
    EXPECT_EQ(s_standin.shown_count(), 0);
    ASSERT_EQ(tasks.size(), 1u);
    std::thread pool(tasks.front());
    pool.join();
    ASSERT_EQ(s_standin.shown_count(), 1);
    s_standin.activate(0, "x");
    EXPECT_EQ(messages, 0);
}

// The way tests of another process see and answer toasts: a log of shown
// toasts and command files, in the folder TOAST_STANDIN_DIR names.
TEST_F(ToastWin, AnotherProcessCanReadAndAnswerThroughFiles)
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring const folder = std::wstring(base) + L"toast-standin-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    SetEnvironmentVariableW(L"TOAST_STANDIN_DIR", folder.c_str());

    auto notifier = make_toast_notifier();
    auto waiting = std::async(std::launch::async, [&] { return notifier->show_and_wait(notification("A\tB")); });
    ASSERT_TRUE(wait_for_shown(1));
    std::string shown_line;
    for (int i = 0; i < 100 && shown_line.empty(); ++i) {
        std::ifstream in((folder + L"\\shown.txt").c_str());
        std::getline(in, shown_line);
        if (shown_line.empty())
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(shown_line.substr(0, shown_line.find("\t<toast")), "0\tfr.belmora.orvane\t" + s_standin.field(0, "thread"));
    EXPECT_NE(shown_line.find("<text id=\"1\">A\tB</text>"), std::string::npos) << shown_line;

    std::ofstream((folder + L"\\command-1.txt").c_str()) << "activate 0 r\xC3\xA9ponse\n";
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    auto const outcome = waiting.get();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->arguments, "r\xC3\xA9ponse");

    SetEnvironmentVariableW(L"TOAST_STANDIN_DIR", nullptr);
    for (wchar_t const* name : { L"\\shown.txt", L"\\done.txt", L"\\command-1.txt" })
        DeleteFileW((folder + name).c_str());
    RemoveDirectoryW(folder.c_str());
}

TEST(ExecutablePath, IsThisProgram)
{
    auto const path = current_executable_path();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "unit_notify_win.exe");
}

TEST(SystemVersion, IsTheTrueMajorVersion)
{
    // Wine presents itself as Windows 10 unless told otherwise.
    EXPECT_GE(system_major_version(), 6u);
}

}
