/*
 * Answers page calls and numbers channel messages. Resolving or rejecting a Responder goes through
 * send, which gives up the sink, so one call gets one answer and destruction rejects a call still
 * open. Channel adds an index to each payload and hands it to its ChannelSink. The argument
 * helpers look up values in a PageCall and build error texts.
 */
#include "framework/ipc.hpp"

#include <utility>

namespace orvane {

Responder::Responder(Sink sink)
    : m_sink(std::move(sink))
{
}

// A moved-from std::function may still hold a target, so the source is emptied explicitly;
// otherwise its destructor could reject a call that now belongs to this object.
Responder::Responder(Responder&& other) noexcept
    : m_sink(std::exchange(other.m_sink, nullptr))
{
}

Responder& Responder::operator=(Responder&& other) noexcept
{
    if (this != &other) {
        // The call held so far is about to lose its sink, so it gets its answer first.
        if (m_sink)
            reject("command dropped without an answer");
        m_sink = std::exchange(other.m_sink, nullptr);
    }
    return *this;
}

Responder::~Responder()
{
    if (m_sink)
        reject("command dropped without an answer");
}

void Responder::resolve(Json value)
{
    send(IpcAnswer { IpcAnswer::Kind::Ok, std::move(value) });
}

void Responder::resolve_bytes(std::vector<std::uint8_t> bytes)
{
    send(IpcAnswer { IpcAnswer::Kind::Ok, std::move(bytes) });
}

void Responder::reject(std::string message)
{
    send(IpcAnswer { IpcAnswer::Kind::Error, Json(std::move(message)) });
}

void Responder::send(IpcAnswer answer)
{
    // The sink is cleared before it runs, so a second resolve or reject finds nothing to call, and
    // answered() is already true inside the sink.
    auto sink = std::exchange(m_sink, nullptr);
    if (sink)
        sink(std::move(answer));
}

// Copies of a channel share the counter, so messages sent through different copies still get
// distinct indexes, starting at 0.
Channel::Channel(std::uint32_t id, std::shared_ptr<ChannelSink> sink)
    : m_id(id)
    , m_sink(std::move(sink))
    , m_next_index(std::make_shared<std::atomic<std::uint64_t>>(0))
{
}

Result<> Channel::send(Json message) const
{
    if (!m_sink)
        return make_error("channel has no page");
    auto const index = m_next_index->fetch_add(1);
    return m_sink->deliver(m_id, Json { { "message", std::move(message) }, { "index", index } });
}

Result<> Channel::close() const
{
    if (!m_sink)
        return make_error("channel has no page");
    // The end marker takes an index of its own: after messages 0 and 1 it carries 2.
    auto const index = m_next_index->fetch_add(1);
    return m_sink->deliver(m_id, Json { { "end", true }, { "index", index } });
}

std::string missing_key_error(std::string_view command, std::string_view key)
{
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view detail)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string describe_json_value(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean `" + to_json_text(value) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + to_json_text(value) + "`";
    case Json::value_t::number_float:
        return "floating point `" + to_json_text(value) + "`";
    case Json::value_t::string:
        return "string " + to_json_text(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string invalid_type_detail(Json const& value, std::string_view expected)
{
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

Result<Json const*> required_argument(PageCall const& call, std::string_view key)
{
    if (!call.args.is_object())
        return make_error(missing_key_error(call.name, key));
    auto const found = call.args.find(key);
    if (found == call.args.end())
        return make_error(missing_key_error(call.name, key));
    // A key present with a null value counts as found. The pointer refers into call.args, so it
    // holds only while that stays unchanged.
    return &*found;
}

Result<std::string> required_string_argument(PageCall const& call, std::string_view key)
{
    auto value = required_argument(call, key);
    if (!value)
        return tl::unexpected(value.error());
    if (!(*value)->is_string())
        return make_error(invalid_args_error(key, call.name, invalid_type_detail(**value, "a string")));
    return (*value)->get<std::string>();
}

}
