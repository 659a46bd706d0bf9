// The single-instance guard between real processes: this test program is
// the first instance, and the instance probe (tests/win/instance_probe) is
// started as later instances and hostile senders.

#include "app/single_instance_win.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace orvane;

namespace {

// Gives the folder without its trailing backslash: "C:\out\test.exe" becomes "C:\out".
std::wstring executable_folder()
{
    wchar_t buffer[MAX_PATH];
    DWORD const length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, length);
    return path.substr(0, path.find_last_of(L'\\'));
}

// The probe has to lie in the same folder as this test program, whatever the current directory is.
std::wstring probe_path() { return executable_folder() + L"\\orvane_instance_probe.exe"; }

std::string utf8(std::wstring const& text)
{
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The first call only measures. The length is passed explicitly, so no terminating NUL is
    // counted or written.
    int const size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// One command-line argument, read back by CommandLineToArgvW unchanged.
std::wstring as_argument(std::wstring const& argument)
{
    std::wstring out = L"\"";
    // Backslashes are held back until the next character is known, because they need escaping only
    // in front of a quote.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more escapes the quote itself, so one
        // backslash and a quote become three backslashes and a quote. Before any other character
        // the run is copied as it is.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so a trailing run is doubled as well; otherwise "C:\" would
    // swallow that quote. An empty argument becomes a bare pair of quotes and is not lost.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// process stays null when the start failed. Otherwise the handle belongs to whoever waits for the
// child, and that code closes it.
struct Child {
    HANDLE process = nullptr;
    std::wstring program_argument;
};

Child start_probe(std::vector<std::wstring> const& arguments, std::wstring const& directory = {})
{
    Child child;
    child.program_argument = probe_path();
    // No separate application name is passed to CreateProcessW, so the program is found from this
    // first argument, and the quotes keep a path with spaces whole.
    std::wstring line = as_argument(child.program_argument);
    for (auto const& argument : arguments)
        line += L" " + as_argument(argument);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    // CreateProcessW may write into the command line, hence the writable buffer. An empty
    // directory is passed as null, and the child then inherits this process's directory.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
            directory.empty() ? nullptr : directory.c_str(), &startup, &info)) {
        ADD_FAILURE() << "cannot start the probe: " << GetLastError();
        return child;
    }
    CloseHandle(info.hThread);
    child.process = info.hProcess;
    return child;
}

// Empties the queue without waiting. PeekMessageW also lets messages sent by other processes run
// their window procedure, even when it finds nothing queued.
void pump_messages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Runs this thread's message loop until the child ends; its exit code, or
// -1 when it is still running after the limit.
int pump_until_exit(Child const& child, DWORD limit_ms = 30'000)
{
    ULONGLONG const end = GetTickCount64() + limit_ms;
    while (GetTickCount64() < end) {
        // Wakes when the child ends or when input arrives, and at the latest after 50 ms, so the
        // time limit is checked regularly.
        DWORD const woken = MsgWaitForMultipleObjects(1, &child.process, FALSE, 50, QS_ALLINPUT);
        pump_messages();
        if (woken == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(child.process, &code);
            CloseHandle(child.process);
            // Handles whatever arrived between the last round and the exit, so callers can check
            // the received messages at once.
            pump_messages();
            return static_cast<int>(code);
        }
    }
    // The child is ended so that it cannot disturb later tests; its status 99 is not reported,
    // since the caller gets -1. Both ways out close the handle, so a child can be waited for only
    // once.
    TerminateProcess(child.process, 99);
    CloseHandle(child.process);
    return -1;
}

// A unique identifier per test, so no test meets another's guard.
std::string identifier(char const* name)
{
    // With process number 4321, the name "hold" gives "test.si.hold-4321"; the number also keeps
    // two runs of this program apart.
    return std::string("test.si.") + name + "-" + std::to_string(GetCurrentProcessId());
}

// The handler captures this, so the object must not move. Its messages come in while the thread
// that built it pumps.
struct FirstInstance {
    explicit FirstInstance(std::string const& id)
        : channel(make_window_channel(id))
    {
        role = channel->acquire([this](SecondInstanceMessage message) { received.push_back(std::move(message)); });
    }
    std::unique_ptr<InstanceChannel> channel;
    InstanceChannel::Role role;
    std::vector<SecondInstanceMessage> received;
};

TEST(InstanceNames, FormedFromTheIdentifier)
{
    auto const names = instance_names("fr.belmora.orvane");
    EXPECT_EQ(names.mutex, L"fr.belmora.orvane-sim");
    EXPECT_EQ(names.window_class, L"fr.belmora.orvane-sic");
    EXPECT_EQ(names.window_title, L"fr.belmora.orvane-siw");
}

TEST(SingleInstanceWin, TheFirstHoldsTheLockAndAHiddenWindow)
{
    auto const id = identifier("hold");
    FirstInstance first(id);
    ASSERT_EQ(first.role, InstanceChannel::Role::First);
    auto const names = instance_names(id);
    // Looked up by class and title, names that any process can form from the identifier alone.
    HWND window = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), instance_window_ex_style);
    // A visible pop-up (the system adds the sibling clipping of every
    // top-level window); layered with no content, so nothing shows.
    auto const style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    EXPECT_EQ(style & ~static_cast<DWORD>(WS_CLIPSIBLINGS), instance_window_style);
    EXPECT_TRUE(window_belongs_to_this_user(window));

    // Another acquisition of the same name is a later instance.
    auto again = make_window_channel(id);
    // The second channel is refused even within the same process and thread.
    EXPECT_EQ(again->acquire([](SecondInstanceMessage) {}), InstanceChannel::Role::Later);
    // A named mutex exists until its last handle is closed, so this channel has to go before the
    // test can tell whether the first one frees the name.
    again.reset();

    // Once the first lets go, the names are free again.
    first.channel.reset();
    EXPECT_EQ(FindWindowW(names.window_class.c_str(), names.window_title.c_str()), nullptr);
    FirstInstance next(id);
    EXPECT_EQ(next.role, InstanceChannel::Role::First);
}

TEST(SingleInstanceWin, ALaterInstanceHandsOverItsDirectoryAndArguments)
{
    auto const id = identifier("hand");
    FirstInstance first(id);
    ASSERT_EQ(first.role, InstanceChannel::Role::First);

    wchar_t temporary[MAX_PATH];
    GetTempPathW(MAX_PATH, temporary);
    // The name carries a space and accented letters, so the directory is put through the
    // conversion to UTF-8 as well.
    std::wstring const directory = std::wstring(temporary) + L"Dossier \u00e9t\u00e9 " + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(directory.c_str(), nullptr);
    // The first two entries steer the probe, but they are part of its command line and so are
    // expected back too. Widening the identifier character by character works because it is plain
    // ASCII.
    std::vector<std::wstring> const arguments = { L"later", std::wstring(id.begin(), id.end()), L"Zo\u00e9", L"a b", L"",
        L"q\"x", L"\U0001F600" };
    auto const child = start_probe(arguments, directory);
    ASSERT_NE(child.process, nullptr);
    EXPECT_EQ(pump_until_exit(child), 0);
    // Removed only after the child has ended, since Windows does not remove a folder that is a
    // process's current directory.
    RemoveDirectoryW(directory.c_str());

    ASSERT_EQ(first.received.size(), 1u);
    auto const& message = first.received[0];
    EXPECT_EQ(message.working_directory, utf8(directory));
    std::vector<std::string> expected = { utf8(child.program_argument) };
    for (auto const& argument : arguments)
        expected.push_back(utf8(argument));
    EXPECT_EQ(message.arguments, expected);
}

TEST(SingleInstanceWin, FiveStartsAtOnceLeaveOne)
{
    auto const id = identifier("race");
    std::vector<Child> children;
    // All five are started before any is waited for, so they compete for the same lock.
    for (int i = 0; i < 5; ++i)
        children.push_back(start_probe({ L"race", std::wstring(id.begin(), id.end()), L"4000" }));
    std::vector<int> codes;
    for (auto const& child : children)
        codes.push_back(pump_until_exit(child));
    int firsts = 0;
    int laters = 0;
    // A crash, a time-out or any other status counts on neither side, so the two totals catch it.
    for (int code : codes) {
        if (code == 104)
            ++firsts;
        else if (code == 0)
            ++laters;
    }
    // One first instance that heard every other start.
    EXPECT_EQ(firsts, 1) << ::testing::PrintToString(codes);
    EXPECT_EQ(laters, 4) << ::testing::PrintToString(codes);
}

TEST(SingleInstanceWin, ALockWithoutAWindowLetsALaterInstanceEnd)
{
    // A first instance that died between its lock and its window.
    auto const id = identifier("orphan");
    auto const names = instance_names(id);
    // TRUE makes this thread the owner from the start. With the lock taken and no window created,
    // a later instance has nobody to send to.
    HANDLE lock = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
    ASSERT_NE(lock, nullptr);
    auto const child = start_probe({ L"later", std::wstring(id.begin(), id.end()) });
    EXPECT_EQ(pump_until_exit(child), 0);
    ReleaseMutex(lock);
    CloseHandle(lock);
}

TEST(SingleInstanceWin, AFirstInstanceThatNeverAnswersIsAbandoned)
{
    auto const id = identifier("hung");
    FirstInstance first(id);
    ASSERT_EQ(first.role, InstanceChannel::Role::First);
    // This thread does not run its message loop while the later instance
    // waits: the send times out and the later instance ends with 0.
    auto const child = start_probe({ L"later", std::wstring(id.begin(), id.end()) });
    // A plain wait does not pump messages, unlike pump_until_exit, which would answer the child
    // and defeat the test.
    ASSERT_EQ(WaitForSingleObject(child.process, 60'000), WAIT_OBJECT_0);
    // Starts at a value other than 0, so a failed query cannot pass for a clean end.
    DWORD code = 99;
    GetExitCodeProcess(child.process, &code);
    CloseHandle(child.process);
    EXPECT_EQ(code, 0u);
    // Clears what piled up during the wait before the first instance goes away.
    pump_messages();
}

TEST(SingleInstanceWin, WhatOtherSendersCanAndCannotDo)
{
    auto const id = identifier("hostile");
    std::wstring const wid(id.begin(), id.end());
    FirstInstance first(id);
    ASSERT_EQ(first.role, InstanceChannel::Role::First);

    struct Case {
        char const* name;
        std::vector<std::wstring> arguments;
        std::optional<SecondInstanceMessage> expected;
    };
    // One byte more than the limit, written in decimal because the probe takes its numbers as
    // text.
    std::string const bound = std::to_string(max_second_instance_payload_size + 1);
    std::wstring const over_bound(bound.begin(), bound.end());
    // The payloads are hexadecimal bytes. Kind 1542 separates its parts with "|" and stops at the
    // first zero byte, while kind 1543 uses the zero byte as separator. Each invalid UTF-8 byte
    // arrives as the replacement character EF BF BD, and the message is still delivered.
    Case const cases[] = {
        { "another kind", { L"raw", wid, L"7", L"77647C61" }, std::nullopt },
        { "kind 0", { L"raw", wid, L"0", L"77" }, std::nullopt },
        { "legacy form", { L"raw", wid, L"1542", L"433A5C777C617C62" }, SecondInstanceMessage { "C:\\w", { "a", "b" } } },
        { "legacy form cut at its NUL", { L"raw", wid, L"1542", L"777C6100787C79" }, SecondInstanceMessage { "w", { "a" } } },
        { "no NUL", { L"raw", wid, L"1543", L"6F6E6C79" }, SecondInstanceMessage { "only", {} } },
        { "empty", { L"raw", wid, L"1543", L"" }, SecondInstanceMessage { "", {} } },
        { "invalid UTF-8", { L"raw", wid, L"1543", L"FF6100C3" }, SecondInstanceMessage { "\xEF\xBF\xBD" "a", { "\xEF\xBF\xBD" } } },
        { "over the bound", { L"raw", wid, L"1543", L"fill", over_bound }, std::nullopt },
        { "a gigabyte claimed", { L"raw", wid, L"1543", L"41", L"1073741824" }, std::nullopt },
    };
    for (auto const& c : cases) {
        first.received.clear();
        auto const child = start_probe(c.arguments);
        // The exit status is not compared, because a refused message is a valid outcome here; only
        // a probe that never ends fails.
        ASSERT_NE(pump_until_exit(child), -1) << c.name;
        if (c.expected) {
            ASSERT_EQ(first.received.size(), 1u) << c.name;
            EXPECT_EQ(first.received[0], *c.expected) << c.name;
        } else {
            EXPECT_TRUE(first.received.empty()) << c.name;
        }
    }
    // Still the first instance, still listening.
    auto const child = start_probe({ L"later", wid });
    EXPECT_EQ(pump_until_exit(child), 0);
    // The last case delivered nothing, so the single message counted here comes from the probe
    // just run.
    EXPECT_EQ(first.received.size(), 1u);
}

TEST(SingleInstanceWin, ThisProcessMessageIsItsDirectoryAndCommandLine)
{
    auto const message = current_process_message();
    wchar_t directory[MAX_PATH];
    DWORD const length = GetCurrentDirectoryW(MAX_PATH, directory);
    EXPECT_EQ(message.working_directory, utf8(std::wstring(directory, length)));
    ASSERT_FALSE(message.arguments.empty());
    // Only part of the name is checked, as the path and the extension depend on how the program
    // was started.
    EXPECT_NE(message.arguments[0].find("unit_app_win"), std::string::npos) << message.arguments[0];
}

}
