#include "app/single_instance_linux.hpp"

#include "base/unique_resource.hpp"
#include "framework/ui_thread.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <glib-unix.h>
#include <glib.h>
#include <iterator>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;

// A later instance looks for the first one's socket this many times, this
// far apart: about one second in all.
constexpr int lookups = 40;
constexpr auto lookup_interval = std::chrono::milliseconds(25);
// How long a later instance waits for the first one to take its message,
// and how long the first one gives a peer to send it.
constexpr auto answer_timeout = std::chrono::seconds(10);
constexpr guint peer_timeout_seconds = 10;
// Peers the first instance serves at once; more are turned away.
constexpr std::size_t max_connections = 8;
constexpr char handled_byte = 0x06;
// How long the first instance waits for the activation token frame when
// its bytes have not arrived with the message.
constexpr auto activation_token_wait = std::chrono::milliseconds(50);

struct FileDescriptorTraits {
    using Handle = int;
    static constexpr int empty = -1;
    static bool is_valid(int fd) { return fd >= 0; }
    static void close(int fd) { ::close(fd); }
};
using UniqueFd = UniqueResource<FileDescriptorTraits>;

bool is_private_folder(struct stat const& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool fits_socket_address(std::filesystem::path const& path)
{
    return path.native().size() < sizeof(sockaddr_un::sun_path);
}

std::filesystem::path socket_path_in(std::filesystem::path const& folder, std::string_view identifier)
{
    return folder / (std::string(identifier) + ".socket");
}

std::optional<sockaddr_un> socket_address(std::filesystem::path const& path)
{
    if (!fits_socket_address(path))
        return std::nullopt;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return address;
}

bool peer_is_this_user(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return false;
    return credentials.uid == ::geteuid();
}

int milliseconds_until(Clock::time_point deadline)
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline)
{
    while (true) {
        pollfd entry { fd, events, 0 };
        int const ready = ::poll(&entry, 1, milliseconds_until(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline)
{
    while (!bytes.empty()) {
        ssize_t const written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// Waits until the first instance has handled the message (it answers one
// byte) or closed the connection, or the deadline passes.
void wait_for_answer(int fd, Clock::time_point deadline)
{
    while (wait_for(fd, POLLIN, deadline)) {
        char byte = 0;
        ssize_t const got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (got >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return;
    }
}

UniqueFd connect_once(sockaddr_un const& address)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return {};
    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

class SocketChannel final : public InstanceChannel {
public:
    SocketChannel(std::filesystem::path folder, std::string_view identifier)
        : m_lock_path(folder / (std::string(identifier) + ".lock"))
        , m_socket_path(socket_path_in(folder, identifier))
    {
    }

    ~SocketChannel() override
    {
        while (!m_connections.empty())
            drop(*m_connections.back());
        if (m_listen_watch)
            g_source_remove(m_listen_watch);
    }

    Role acquire(std::function<void(SecondInstanceMessage)> on_message) override
    {
        assert_ui_thread();
        // O_NOFOLLOW and the ownership check: the lock is a plain file of
        // this user, never something a link points at.
        UniqueFd lock(::open(m_lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        struct stat info {};
        if (!lock || ::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            return Role::First;
        while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return Role::Later;
            if (errno != EINTR)
                return Role::First;
        }
        m_lock = std::move(lock);
        m_on_message = std::move(on_message);
        start_listening();
        return Role::First;
    }

    void send(SecondInstanceMessage const& message) override
    {
        auto const address = socket_address(m_socket_path);
        if (!address)
            return;
        UniqueFd fd;
        for (int look = 0; look < lookups && !fd; ++look) {
            if (look > 0)
                std::this_thread::sleep_for(lookup_interval);
            fd = connect_once(*address);
        }
        // Whoever listens there must be this user's own process.
        if (!fd || !peer_is_this_user(fd.get()))
            return;
        auto const deadline = Clock::now() + answer_timeout;
        // The activation token follows in a frame of its own, in the same
        // write, so a first instance that does not know it is unaffected.
        std::string const token = is_activation_token(message.activation_token) ? message.activation_token : "";
        auto const frames = frame_second_instance_message(1543, bounded_second_instance_payload(message))
            + frame_second_instance_message(static_cast<std::uint64_t>(PayloadKind::ActivationToken), token);
        if (write_all(fd.get(), frames, deadline))
            wait_for_answer(fd.get(), deadline);
    }

private:
    struct Connection {
        SocketChannel* owner = nullptr;
        UniqueFd fd;
        std::string received;
        guint watch = 0;
        guint timer = 0;
    };

    void start_listening()
    {
        auto const address = socket_address(m_socket_path);
        if (!address)
            return;
        // Holding the lock, this process is the only one that may own the
        // socket: whatever is at its path was left by an instance that ended.
        ::unlink(m_socket_path.c_str());
        UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listener)
            return;
        // The socket file is made with no access for anyone else.
        mode_t const old_mask = ::umask(0177);
        int const bound = ::bind(listener.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof *address);
        ::umask(old_mask);
        if (bound != 0 || ::listen(listener.get(), 16) != 0)
            return;
        m_listener = std::move(listener);
        m_listen_watch = g_unix_fd_add(m_listener.get(), G_IO_IN, on_listener_ready, this);
    }

    static gboolean on_listener_ready(gint, GIOCondition, gpointer data) noexcept
    {
        static_cast<SocketChannel*>(data)->accept_all();
        return G_SOURCE_CONTINUE;
    }

    void accept_all()
    {
        while (true) {
            UniqueFd fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // Another user's process is turned away unheard; so is anyone
            // beyond the few peers served at once.
            if (!peer_is_this_user(fd.get()) || m_connections.size() >= max_connections)
                continue;
            auto connection = std::make_unique<Connection>();
            connection->owner = this;
            connection->fd = std::move(fd);
            connection->watch = g_unix_fd_add(connection->fd.get(), G_IO_IN, on_connection_ready, connection.get());
            connection->timer = g_timeout_add_seconds(peer_timeout_seconds, on_connection_timeout, connection.get());
            m_connections.push_back(std::move(connection));
        }
    }

    static gboolean on_connection_ready(gint, GIOCondition, gpointer data) noexcept
    {
        auto& connection = *static_cast<Connection*>(data);
        if (connection.owner->receive(connection))
            return G_SOURCE_CONTINUE;
        connection.watch = 0;
        connection.owner->drop(connection);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_connection_timeout(gpointer data) noexcept
    {
        auto& connection = *static_cast<Connection*>(data);
        connection.timer = 0;
        connection.owner->drop(connection);
        return G_SOURCE_REMOVE;
    }

    // Reads what the peer sent so far; false once the connection is done
    // with: a whole message handled, an oversized one refused, or an end.
    bool receive(Connection& connection) noexcept
    {
        while (true) {
            auto const wanted = second_instance_frame_size(connection.received);
            if (!wanted)
                return false;
            if (connection.received.size() == *wanted) {
                handle(connection, read_activation_token(connection.fd.get()));
                return false;
            }
            char buffer[64 * 1024];
            std::size_t const room = std::min(sizeof buffer, *wanted - connection.received.size());
            ssize_t const got = ::recv(connection.fd.get(), buffer, room, MSG_DONTWAIT);
            if (got > 0) {
                connection.received.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // The activation token frame a later start sends right after its
    // message, in the same write; empty when there is none (an older
    // sender) or it is not a token. Waits a little for it only when its
    // bytes are late, after a long message.
    static std::string read_activation_token(int fd) noexcept
    {
        std::string frame;
        auto const deadline = Clock::now() + activation_token_wait;
        while (true) {
            auto const wanted = second_instance_frame_size(frame);
            if (!wanted || *wanted > frame_header_size + max_activation_token_size)
                return {};
            if (frame.size() == *wanted)
                return decode_activation_token_frame(frame);
            char buffer[frame_header_size + max_activation_token_size];
            ssize_t const got = ::recv(fd, buffer, *wanted - frame.size(), MSG_DONTWAIT);
            if (got > 0) {
                frame.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(fd, POLLIN, deadline))
                return {};
        }
    }

    void handle(Connection& connection, std::string activation_token) noexcept
    {
        auto message = decode_second_instance_frame(connection.received);
        if (!message)
            return;
        message->activation_token = std::move(activation_token);
        try {
            m_on_message(std::move(*message));
        } catch (...) {
            // A failed restore of the main window changes nothing here.
        }
        ::send(connection.fd.get(), &handled_byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void drop(Connection& connection)
    {
        if (connection.watch)
            g_source_remove(connection.watch);
        if (connection.timer)
            g_source_remove(connection.timer);
        std::erase_if(m_connections, [&](auto const& held) { return held.get() == &connection; });
    }

    std::filesystem::path m_lock_path;
    std::filesystem::path m_socket_path;
    UniqueFd m_lock;
    UniqueFd m_listener;
    guint m_listen_watch = 0;
    std::function<void(SecondInstanceMessage)> m_on_message;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

// Holds nothing and hears nothing: the shell runs unguarded when no private
// folder can be found for the lock.
class UnguardedChannel final : public InstanceChannel {
public:
    Role acquire(std::function<void(SecondInstanceMessage)>) override { return Role::First; }
    void send(SecondInstanceMessage const&) override { }
};

std::optional<std::filesystem::path> runtime_folder(std::string_view identifier)
{
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return std::nullopt;
    std::filesystem::path const folder(runtime);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !is_private_folder(info) || !fits_socket_address(socket_path_in(folder, identifier)))
        return std::nullopt;
    return folder;
}

Result<std::filesystem::path> temporary_folder(std::string_view identifier)
{
    char const* temporary = std::getenv("TMPDIR");
    std::filesystem::path const base = temporary && temporary[0] == '/' ? temporary : "/tmp";
    auto const folder = base / (std::string(identifier) + "-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error("cannot create " + folder.string() + ": " + std::strerror(errno));
    // Anyone may create names in a shared temporary folder: use it only if
    // it is a real folder of ours that nobody else can enter.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !is_private_folder(info))
        return make_error(folder.string() + " is not a private folder of this user");
    if (!fits_socket_address(socket_path_in(folder, identifier)))
        return make_error(folder.string() + " is too long a path for a socket");
    return folder;
}

}

Result<std::filesystem::path> session_channel_folder(std::string_view identifier)
{
    if (auto folder = runtime_folder(identifier))
        return *folder;
    return temporary_folder(identifier);
}

std::unique_ptr<InstanceChannel> make_socket_channel(std::filesystem::path folder, std::string_view identifier)
{
    return std::make_unique<SocketChannel>(std::move(folder), identifier);
}

std::unique_ptr<InstanceChannel> make_session_channel(std::string_view identifier)
{
    auto folder = session_channel_folder(identifier);
    if (!folder)
        return std::make_unique<UnguardedChannel>();
    return make_socket_channel(std::move(*folder), identifier);
}

SecondInstanceMessage current_process_message()
{
    SecondInstanceMessage message;
    std::error_code error;
    auto const directory = std::filesystem::current_path(error);
    if (!error)
        message.working_directory = to_utf8_lossy(directory.native());
    // The arguments as the kernel holds them, each ended by a NUL.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string const all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::string_view rest = all;
    while (!rest.empty()) {
        auto const end = rest.find('\0');
        message.arguments.push_back(to_utf8_lossy(rest.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return message;
}

}
