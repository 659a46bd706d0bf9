/*
 * Runs the Linux socket channel over real lock files and Unix sockets in temporary folders, then
 * checks how the folder for them is chosen. The first instance works on the default GLib main
 * context, which the test thread turns by hand through spin_until, so what arrives is handled
 * while that loop turns. Senders that wait for an answer therefore run on another thread or in a
 * child process. Messages come either through a real later channel or as raw bytes on a plain
 * connection, which lets a test break the frame format.
 */
#include "app/single_instance_linux.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <glib.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orvane;
using namespace std::string_literals;
using Role = InstanceChannel::Role;

namespace {

constexpr std::string_view identifier = "fr.test.orvane";

// Gives each test a fresh folder, so no lock or socket is shared between tests. It is declared
// before the channels that use it, and so is removed after they are gone.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
        // string and is read back as the path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-si-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        m_path = pattern;
    }
    ~TempFolder() { std::filesystem::remove_all(m_path); }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Runs the default main context until `done` or the time-out.
template<typename Predicate>
bool spin_until(Predicate done, std::chrono::seconds timeout = std::chrono::seconds(20))
{
    // The steady clock is not moved by changes to the system time, so the limit stays a true span.
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds returns true without
    // turning the loop at all.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The iteration does not block, because the condition may depend on another thread or
        // process that never wakes this context. The short sleep applies only when nothing was
        // dispatched, which keeps the wait from using a full core.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Turns the loop for a fixed span, to give a delivery time to show up, or to show that none comes.
// The default limit of spin_until caps the span at 20 seconds.
void spin_for(std::chrono::milliseconds span)
{
    auto const deadline = std::chrono::steady_clock::now() + span;
    spin_until([&] { return std::chrono::steady_clock::now() > deadline; });
}

// A first instance listening in `folder`, collecting what it receives.
struct First {
    // Declared before channel, so the channel is destroyed first and its handler cannot reach a
    // vector that is already gone.
    std::vector<SecondInstanceMessage> received;
    std::unique_ptr<InstanceChannel> channel;

    // The handler captures this, so the object has to stay at its address for as long as the
    // channel lives.
    explicit First(std::filesystem::path const& folder)
        : channel(make_socket_channel(folder, identifier))
    {
        EXPECT_EQ(channel->acquire([this](SecondInstanceMessage message) { received.push_back(std::move(message)); }),
            Role::First);
    }
};

// A later instance's send, on its own thread while the test thread runs the
// first instance's loop.
void send_from_later_instance(std::filesystem::path const& folder, SecondInstanceMessage const& message)
{
    auto later = make_socket_channel(folder, identifier);
    // An ASSERT leaves only this helper, not the test that called it; the callers notice by
    // checking what the first instance received.
    ASSERT_EQ(later->acquire([](SecondInstanceMessage) { ADD_FAILURE() << "a later instance heard something"; }), Role::Later);
    bool done = false;
    std::thread sender([&] {
        later->send(message);
        done = true;
    });
    EXPECT_TRUE(spin_until([&] { return done; }));
    // A std::thread that is destroyed while still joinable ends the program, so the join comes on
    // every path after its start.
    sender.join();
}

// Returns a connected descriptor that the caller must close, or -1. It skips the channel's own
// sending code, so a test decides each byte itself.
int connect_raw(std::filesystem::path const& socket)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short of the field, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Has to match the name the channel gives its socket; the lock file uses the same stem with
// ".lock".
std::filesystem::path socket_in(std::filesystem::path const& folder)
{
    return folder / (std::string(identifier) + ".socket");
}

// What the first instance answered on a raw connection: its one byte, or
// nothing when it closed the connection unanswered.
std::string answer_on(int fd)
{
    std::string answer;
    bool ended = false;
    EXPECT_TRUE(spin_until([&] {
        char byte = 0;
        // MSG_DONTWAIT matters: a blocking read would stop the loop that has to produce the
        // answer.
        ssize_t const got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (got == 1)
            answer.push_back(byte);
        // Zero means the other side closed, and EAGAIN means nothing has come yet. Any other error
        // also ends the wait, so a reset connection reads as unanswered.
        ended = got == 0 || (got < 0 && errno != EAGAIN);
        return ended || got == 1;
    }));
    return answer;
}

}

TEST(SocketChannel, ALaterInstanceDeliversItsMessageToTheFirst)
{
    TempFolder folder;
    First first(folder.path());
    // The empty argument, the space and the two-byte characters must all arrive unchanged, along
    // with the token in the third field.
    SecondInstanceMessage const message { "/home/u/dir with space", { "/usr/bin/orvane", "--x", "", "\xC3\xA9t\xC3\xA9" },
        "launcher-42_TIME1234" };
    send_from_later_instance(folder.path(), message);
    ASSERT_EQ(first.received.size(), 1u);
    EXPECT_EQ(first.received[0], message);
    // A text that is not a token is not passed on.
    send_from_later_instance(folder.path(), { "/w", { "a" }, "two words" });
    ASSERT_EQ(first.received.size(), 2u);
    // The text "two words" contains a space, so the token arrives empty while the directory and
    // the argument still get through.
    EXPECT_EQ(first.received[1], (SecondInstanceMessage { "/w", { "a" } }));

    // The lock file and the socket are this user's alone.
    struct stat info {};
    ASSERT_EQ(::stat(socket_in(folder.path()).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask 077 covers the group and other permission bits; mode 0600 gives 0, while 0640 would
    // give 040 and fail.
    EXPECT_EQ(info.st_mode & 077, 0u);
    ASSERT_EQ(::stat((folder.path() / (std::string(identifier) + ".lock")).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST(SocketChannel, TheLockPassesOnWhenItsHolderGoesAndLeftoversDoNotBlock)
{
    TempFolder folder;
    // A socket file left by an instance that ended, nobody listening.
    int const stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_in(folder.path()).c_str(), sizeof address.sun_path - 1);
    // Binding creates the file, and closing the descriptor does not remove it, which leaves a path
    // that exists with nobody behind it.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    {
        First first(folder.path());
        auto later = make_socket_channel(folder.path(), identifier);
        // Asked while first is still in scope. Both channels go at the closing brace, so the next
        // instance finds the lock free.
        EXPECT_EQ(later->acquire([](SecondInstanceMessage) { }), Role::Later);
    }
    // The lock file stays; it is free again once its holder is gone.
    First next(folder.path());
    // Being first is not enough: the new holder must also listen again at the same path.
    send_from_later_instance(folder.path(), { "/w", { "orvane" } });
    EXPECT_EQ(next.received.size(), 1u);
}

TEST(SocketChannel, ALaterInstanceGivesUpWhenNoFirstInstanceListens)
{
    TempFolder folder;
    // Another process holds the lock but never opened the socket.
    int const lock = ::open((folder.path() / (std::string(identifier) + ".lock")).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    // A flock lock belongs to the open file description, so another open of the same file
    // conflicts with it even inside one process. That lets this test act as the other process.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto later = make_socket_channel(folder.path(), identifier);
    EXPECT_EQ(later->acquire([](SecondInstanceMessage) { }), Role::Later);
    later->send({ "/w", { "orvane" } });   // returns after its looks
    ::close(lock);
}

TEST(SocketChannel, MalformedAndHostilePeersAreDroppedAndTheFirstKeepsServing)
{
    TempFolder folder;
    First first(folder.path());
    auto const socket = socket_in(folder.path());

    struct Case {
        char const* name;
        std::string bytes;
        std::string answer;
        std::optional<SecondInstanceMessage> delivered;
    };
    // The s suffix keeps the embedded zero bytes; a plain literal would end after two. The kind is
    // stored low byte first: 0x07 + 0x06 * 256 = 1543. The four 0xFF bytes that follow are the
    // announced size, which one payload byte does not nearly fill.
    std::string const huge_header = "\x07\x06\0\0\0\0\0\0\xFF\xFF\xFF\xFF"s;
    // An answer of "\x06" goes with a delivery, and an empty answer with a dropped connection. The
    // header takes 12 bytes, so cutting at 15 leaves three of the six payload bytes. Whatever
    // follows a complete message can only cost the token: a bad, long or cut token frame still
    // leaves the message accepted.
    Case const cases[] = {
        { "current form", frame_second_instance_message(1543, "/w\0a"s), "\x06", SecondInstanceMessage { "/w", { "a" } } },
        { "legacy form", frame_second_instance_message(1542, "/w|a|b"), "\x06", SecondInstanceMessage { "/w", { "a", "b" } } },
        { "empty payload", frame_second_instance_message(1543, ""), "\x06", SecondInstanceMessage { "", {} } },
        { "other kind", frame_second_instance_message(7, "/w\0a"s), "", std::nullopt },
        { "announces 4 GiB", huge_header + "x", "", std::nullopt },
        { "one byte over the limit", frame_second_instance_message(1543, std::string(max_second_instance_payload_size + 1, 'a')), "", std::nullopt },
        { "at the limit", frame_second_instance_message(1543, std::string(max_second_instance_payload_size, 'a')), "\x06",
            SecondInstanceMessage { std::string(max_second_instance_payload_size, 'a'), {} } },
        { "cut short", frame_second_instance_message(1543, "/w\0abc"s).substr(0, 15), "", std::nullopt },
        { "header cut short", "\x07\x06"s, "", std::nullopt },
        // The activation token frame that follows a message.
        { "with a token", frame_second_instance_message(1543, "/w\0a"s) + frame_second_instance_message(1544, "id_TIME9"),
            "\x06", SecondInstanceMessage { "/w", { "a" }, "id_TIME9" } },
        { "with an empty token", frame_second_instance_message(1543, "/w\0a"s) + frame_second_instance_message(1544, ""),
            "\x06", SecondInstanceMessage { "/w", { "a" } } },
        { "a token that is not one", frame_second_instance_message(1543, "/w"s) + frame_second_instance_message(1544, "a b\n"),
            "\x06", SecondInstanceMessage { "/w", {} } },
        { "a token too long", frame_second_instance_message(1543, "/w"s) + frame_second_instance_message(1544, std::string(1025, 't')),
            "\x06", SecondInstanceMessage { "/w", {} } },
        { "a token frame cut short", frame_second_instance_message(1543, "/w"s) + frame_second_instance_message(1544, "abc").substr(0, 14),
            "\x06", SecondInstanceMessage { "/w", {} } },
        { "another frame after", frame_second_instance_message(1543, "/w"s) + frame_second_instance_message(1543, "x"),
            "\x06", SecondInstanceMessage { "/w", {} } },
        { "a token alone", frame_second_instance_message(1544, "id_TIME9"), "", std::nullopt },
        { "text, not a frame", "rm -rf ~; echo hello\n", "", std::nullopt },
    };
    for (auto const& c : cases) {
        first.received.clear();
        int const fd = connect_raw(socket);
        ASSERT_GE(fd, 0) << c.name;
        // Sent from a thread: a long frame fills the socket while this thread
        // runs the first instance's loop.
        std::thread peer([&] {
            (void)::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
        });
        // The peer closes only its sending side, so a cut frame is seen to end while the answer
        // can still travel back on the same connection.
        EXPECT_EQ(answer_on(fd), c.answer) << c.name;
        // Joined before the descriptor is closed, so the thread never writes to a closed or reused
        // number.
        peer.join();
        ::close(fd);
        // The answer alone does not show what the handler received; this leaves time for a
        // delivery, including one that should not happen.
        spin_for(std::chrono::milliseconds(20));
        if (c.delivered) {
            ASSERT_EQ(first.received.size(), 1u) << c.name;
            EXPECT_EQ(first.received[0], *c.delivered) << c.name;
        } else {
            EXPECT_TRUE(first.received.empty()) << c.name;
        }
    }

    // A peer that connects and stalls mid-frame does not hold up the next one.
    first.received.clear();
    // Kept open with two bytes sent until after the next message, so the first instance holds an
    // unfinished frame while it serves someone else.
    int const stalled = connect_raw(socket);
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(::send(stalled, "\x07\x06", 2, MSG_NOSIGNAL), 2);
    send_from_later_instance(folder.path(), { "/after", { "orvane" } });
    ASSERT_EQ(first.received.size(), 1u);
    EXPECT_EQ(first.received[0].working_directory, "/after");
    ::close(stalled);
}

TEST(SocketChannel, AnOversizedMessageArrivesWithItsTrailingArgumentsDropped)
{
    TempFolder folder;
    First first(folder.path());
    SecondInstanceMessage message { "/w", { "/usr/bin/orvane" } };
    // Forty arguments of 102,400 bytes make 4,096,000 bytes, meant to exceed the payload limit.
    // Neighbours use different letters, so a gap in the middle would show in the comparison.
    for (int i = 0; i < 40; ++i)
        message.arguments.push_back(std::string(100 * 1024, static_cast<char>('a' + i % 26)));
    send_from_later_instance(folder.path(), message);
    ASSERT_EQ(first.received.size(), 1u);
    auto const& got = first.received[0];
    EXPECT_EQ(got.working_directory, "/w");
    ASSERT_GT(got.arguments.size(), 2u);
    // Also guards the comparison below, which reads as many original arguments as were received.
    ASSERT_LT(got.arguments.size(), message.arguments.size());
    // What is left must be a prefix of the original list: whole arguments in their order, none of
    // them shortened.
    EXPECT_TRUE(std::equal(got.arguments.begin(), got.arguments.end(), message.arguments.begin()));
}

TEST(SocketChannel, AnotherUsersProcessIsNotHeard)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    TempFolder folder;
    First first(folder.path());
    // Open the way on purpose, so only the peer check stands between.
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(socket_in(folder.path()).c_str(), 0777);
    std::string const frame = frame_second_instance_message(1543, "/w\0a"s);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, since after setuid the process no longer has the right to
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        int const fd = connect_raw(socket_in(folder.path()));
        if (fd < 0)
            ::_exit(11);
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
            ::_exit(12);
        // The child leaves through _exit on every path. Returning from the test body would run the
        // folder's destructor and delete files the parent still uses.
        char byte = 0;
        ::_exit(::recv(fd, &byte, 1, 0) == 1 ? 13 : 0);
    }
    int status = 0;
    // WNOHANG keeps this thread turning the loop, so the first instance can react to the child
    // that is waiting on it.
    EXPECT_TRUE(spin_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11/12: the peer could not run; 13: it was answered";
    EXPECT_TRUE(first.received.empty());
}

TEST(SessionChannelFolder, UsesAPrivateRuntimeFolderOrAPrivateFolderOfItsOwn)
{
    TempFolder root;
    auto const runtime = root.path() / "runtime";
    auto const open_runtime = root.path() / "open";
    auto const temporary = root.path() / "tmp";
    std::filesystem::create_directory(runtime);
    std::filesystem::create_directory(open_runtime);
    std::filesystem::create_directory(temporary);
    ::chmod(runtime.c_str(), 0700);
    ::chmod(open_runtime.c_str(), 0755);
    // For example, user 1000 gets "fr.test.orvane-1000" inside the temporary folder.
    auto const own = temporary / (std::string(identifier) + "-" + std::to_string(::geteuid()));
    // A Unix socket path on Linux has room for 108 bytes, so a name of 120 characters is too long
    // before anything is added to it.
    auto const long_runtime = root.path() / std::string(120, 'r');
    std::filesystem::create_directory(long_runtime);
    ::chmod(long_runtime.c_str(), 0700);

    // An empty runtime unsets the variable, which differs from setting it to an empty string; the
    // table tries both. prepare runs after the cleanup and just before the call.
    struct Case {
        char const* name;
        std::optional<std::string> runtime;
        std::function<void()> prepare;
        std::optional<std::filesystem::path> expected;   // nothing: an error
    };
    Case const cases[] = {
        { "private runtime folder", runtime.string(), nullptr, runtime },
        { "no runtime folder", std::nullopt, nullptr, own },
        { "empty", "", nullptr, own },
        { "relative", "runtime", nullptr, own },
        { "readable by others", open_runtime.string(), nullptr, own },
        { "missing", (root.path() / "gone").string(), nullptr, own },
        { "too long for a socket address", long_runtime.string(), nullptr, own },
        { "own folder already there", std::nullopt, [&] { std::filesystem::create_directory(own); ::chmod(own.c_str(), 0700); }, own },
        { "own folder opened to others", std::nullopt, [&] { std::filesystem::create_directory(own); ::chmod(own.c_str(), 0777); }, std::nullopt },
        { "own folder is a link", std::nullopt, [&] { std::filesystem::create_directory_symlink(runtime, own); }, std::nullopt },
        { "own folder is a file", std::nullopt, [&] { std::fclose(std::fopen(own.c_str(), "w")); }, std::nullopt },
    };
    char const* saved_runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the pointer that getenv returned. After this,
    // saved_runtime only tells whether the variable was set.
    std::string const saved = saved_runtime ? saved_runtime : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);
    for (auto const& c : cases) {
        // Each case starts without the fallback folder. remove_all deletes a symbolic link itself
        // and not its target, so the runtime folder outlives the link case.
        std::filesystem::remove_all(own);
        if (c.prepare)
            c.prepare();
        if (c.runtime)
            ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        auto const folder = session_channel_folder(identifier);
        if (c.expected) {
            ASSERT_TRUE(folder) << c.name << ": " << folder.error().message;
            EXPECT_EQ(*folder, *c.expected) << c.name;
        } else {
            EXPECT_FALSE(folder) << c.name;
        }
    }
    ::unsetenv("TMPDIR");
    if (saved_runtime)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");

    // Without a private folder the shell runs unguarded, as a first instance.
    ::setenv("TMPDIR", temporary.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(own);
    // Brings back the link case of the table, in which session_channel_folder returns an error.
    // make_session_channel must still return a channel that can be used.
    std::filesystem::create_directory_symlink(runtime, own);
    EXPECT_EQ(make_session_channel(identifier)->acquire([](SecondInstanceMessage) { }), Role::First);
    EXPECT_EQ(make_session_channel(identifier)->acquire([](SecondInstanceMessage) { }), Role::First);
    ::unsetenv("TMPDIR");
    if (saved_runtime)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}
