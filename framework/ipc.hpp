#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

// What a page receives for one call: a JSON result, raw bytes, or a failure
// (whose value is, in practice, a message string).
struct IpcAnswer {
    enum class Kind { Ok, Error };
    Kind kind = Kind::Ok;
    std::variant<Json, std::vector<std::uint8_t>> body;
};

// Carries exactly one answer back to the page, from any thread. The bridge
// always answers: a responder dropped unanswered rejects the call.
class Responder {
public:
    using Sink = std::function<void(IpcAnswer)>;

    Responder() = default;
    explicit Responder(Sink sink);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(Responder const&) = delete;
    Responder& operator=(Responder const&) = delete;
    ~Responder();

    void resolve(Json value);
    void resolve_bytes(std::vector<std::uint8_t> bytes);
    void reject(std::string message);
    bool answered() const { return !m_sink; }

private:
    void send(IpcAnswer answer);
    Sink m_sink;
};

// Delivers channel messages into the page that owns the channel.
class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    // Sends one payload ({"message", "index"} or {"end", "index"}) to the
    // page callback `id`. Fails when the page can no longer be reached.
    virtual Result<> deliver(std::uint32_t id, Json payload) = 0;
};

// A page channel, named by the page as "__CHANNEL__:<id>". Messages are
// numbered per channel, so the page can put them back in order.
class Channel {
public:
    Channel(std::uint32_t id, std::shared_ptr<ChannelSink> sink);

    std::uint32_t id() const { return m_id; }
    Result<> send(Json message) const;
    Result<> close() const;

private:
    std::uint32_t m_id;
    std::shared_ptr<ChannelSink> m_sink;
    std::shared_ptr<std::atomic<std::uint64_t>> m_next_index;
};

// One decoded page call, after the access check admitted it.
struct PageCall {
    std::string command;      // the full command text, "plugin:<feature>|<name>"
    std::string feature;      // the feature name
    std::string name;         // the command name
    Json args = Json::object();
    std::vector<std::uint8_t> raw_body;  // set instead of args for octet-stream bodies
    bool raw = false;
    std::string origin;       // the origin the call was judged by
    std::string window_label;
    std::string webview_label;
    // Resolves a channel reference ("__CHANNEL__:<id>") of the calling page.
    std::function<Result<Channel>(std::string_view reference)> channel;
    Responder responder;
    // Dispatched on a worker of the task pool (Feature::command_thread):
    // work meant for the pool runs in place.
    bool on_worker = false;
};

// The bridge's argument error texts.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view detail);

// How an argument error names a value: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(Json const& value);
// "invalid type: " + the value's description + ", expected " + expected.
std::string invalid_type_detail(Json const& value, std::string_view expected);

// An argument of a call, or the missing-key error text.
Result<Json const*> required_argument(PageCall const& call, std::string_view key);
// A string argument, or the missing-key or invalid-args error text.
Result<std::string> required_string_argument(PageCall const& call, std::string_view key);

}
