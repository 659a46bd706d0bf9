/*
 * Carries newline-terminated JSON in both directions over one TCP socket. open_control_channel has
 * to run first: it connects, sends the hello record and reads lines itself until the start command
 * arrives. After that start_command_reader takes over the reading on its own detached thread,
 * while senders on other threads share a mutex. If no connection was made the socket stays
 * INVALID_SOCKET, and both record and start_command_reader return at once.
 */
#include "control.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <string>
#include <thread>

namespace stand_in {
namespace {

std::mutex g_send_mutex;
SOCKET g_socket = INVALID_SOCKET;
// Has no lock: the handshake finishes reading before the reader thread starts, so one thread uses
// it at a time.
std::string g_pending; // bytes read past the last complete line

std::string environment(char const* name)
{
    char buffer[512];
    DWORD const size = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // When the buffer is too small the call returns the size needed, so a value of 512 or more
    // counts as unset instead of being cut short.
    if (size == 0 || size >= sizeof buffer)
        return {};
    return std::string(buffer, size);
}

SOCKET connect_to(std::string const& address)
{
    auto const colon = address.rfind(':');
    if (colon == std::string::npos)
        return INVALID_SOCKET;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return INVALID_SOCKET;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<u_short>(std::stoi(address.substr(colon + 1))));
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr) != 1)
        return INVALID_SOCKET;
    // The channel is for tests on this machine only.
    if ((ntohl(peer.sin_addr.s_addr) >> 24) != 127)
        return INVALID_SOCKET;
    SOCKET const s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    if (connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    int const one = 1;
    // Small records go out at once instead of waiting to be merged with later ones.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char const*>(&one), sizeof one);
    return s;
}

std::optional<std::string> read_line()
{
    for (;;) {
        // With "a\nb" pending this returns "a" and keeps "b" for the next call, so recv runs only
        // when no full line is left.
        auto const end = g_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = g_pending.substr(0, end);
            g_pending.erase(0, end + 1);
            return line;
        }
        char buffer[65536];
        int const got = recv(g_socket, buffer, sizeof buffer, 0);
        // Zero is a closed connection; a negative result is an error or, during the handshake, the
        // timeout.
        if (got <= 0)
            return std::nullopt;
        g_pending.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

Json open_control_channel()
{
    std::string const address = environment("STAND_IN_ENGINE_CONTROL");
    if (address.empty())
        return Json::object();
    g_socket = connect_to(address);
    if (g_socket == INVALID_SOCKET)
        return Json::object();
    record({{"ev", "hello"}, {"token", environment("STAND_IN_ENGINE_TOKEN")}, {"pid", GetCurrentProcessId()}});
    // A test that never answers must not hang the program in creation.
    DWORD const handshake_ms = 30'000;
    setsockopt(g_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char const*>(&handshake_ms), sizeof handshake_ms);
    Json start = Json::object();
    // Lines before the start command are dropped, and a lost or silent peer leaves the empty
    // object.
    while (auto line = read_line()) {
        Json command = Json::parse(*line, nullptr, false);
        if (command.is_object() && command.value("cmd", "") == "start") {
            start = std::move(command);
            break;
        }
    }
    // Zero removes the timeout; otherwise the reader thread would end after 30 quiet seconds.
    DWORD const forever = 0;
    setsockopt(g_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char const*>(&forever), sizeof forever);
    return start;
}

void record(Json const& line)
{
    if (g_socket == INVALID_SOCKET)
        return;
    // Invalid UTF-8 is replaced, as the default handler would throw here.
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    text += '\n';
    std::lock_guard lock(g_send_mutex);
    char const* data = text.data();
    std::size_t left = text.size();
    // send may take only part of the text; the lock spans the loop so records never interleave.
    while (left > 0) {
        int const sent = send(g_socket, data, static_cast<int>(std::min<std::size_t>(left, 1 << 20)), 0);
        if (sent <= 0)
            return;
        data += sent;
        left -= static_cast<std::size_t>(sent);
    }
}

void start_command_reader(std::function<void(Json)> dispatch)
{
    if (g_socket == INVALID_SOCKET)
        return;
    std::thread([dispatch = std::move(dispatch)] {
        while (auto line = read_line()) {
            // With exceptions off, bad JSON yields a discarded value, which is not an object and
            // so is reported.
            Json command = Json::parse(*line, nullptr, false);
            if (command.is_object())
                dispatch(std::move(command));
            else
                record({{"ev", "bad_command"}, {"line", line->substr(0, 200)}});
        }
    }).detach();
}

} // namespace stand_in
