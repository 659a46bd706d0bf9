/*
 * Turns a later instance's working directory and arguments into one byte string and back, and
 * finds the desktop's activation token in the environment. Encoding repairs the text, then joins
 * it with NUL bytes; decoding splits at the separator of the payload's kind and takes the first
 * piece as the directory. Both sides keep to one size bound: the sender cuts its payload, the
 * receiver refuses a longer one before splitting it.
 */
#include "app/single_instance_payload.hpp"

#include "base/utf16.hpp"
#include "base/utf8.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orvane {

namespace {

// Yields at least one piece, since empty text gives one empty piece; message_from_pieces needs
// that for its front(). "a||b" split at '|' gives "a", "" and "b".
std::vector<std::string> split_lossy(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    while (true) {
        auto const end = text.find(separator);
        pieces.push_back(to_utf8_lossy(text.substr(0, end)));
        if (end == std::string_view::npos)
            return pieces;
        text.remove_prefix(end + 1);
    }
}

SecondInstanceMessage message_from_pieces(std::vector<std::string> pieces)
{
    SecondInstanceMessage message;
    message.working_directory = std::move(pieces.front());
    message.arguments.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
    return message;
}

}

std::string to_utf8_lossy(std::string_view bytes)
{
    return replace_invalid_utf8(bytes);
}

std::string to_utf8_lossy(std::u16string_view text)
{
    return utf16_to_utf8(text);
}

std::string encode_second_instance_payload(std::string_view working_directory, std::span<std::string const> arguments)
{
    std::string payload = to_utf8_lossy(working_directory);
    for (auto const& argument : arguments) {
        // The separator goes before each argument, so an empty one still counts: "/tmp" with "a"
        // and "" ends in a NUL and decodes to two arguments.
        payload.push_back('\0');
        payload.append(to_utf8_lossy(argument));
    }
    return payload;
}

std::string encode_second_instance_payload(std::u16string_view working_directory, std::span<std::u16string const> arguments)
{
    std::string payload = to_utf8_lossy(working_directory);
    for (auto const& argument : arguments) {
        payload.push_back('\0');
        payload.append(to_utf8_lossy(argument));
    }
    return payload;
}

bool is_activation_token(std::string_view text)
{
    if (text.empty() || text.size() > max_activation_token_size)
        return false;
    for (char c : text) {
        // Bytes above 0x7F fail either way: they are negative where char is signed and above '~'
        // where it is not.
        if (c <= ' ' || c > '~')
            return false;
    }
    return true;
}

std::string activation_token_from_environment()
{
    // The environment the process was started with: the windowing layer
    // takes both variables out of the live one as soon as it is loaded.
    std::ifstream initial("/proc/self/environ", std::ios::binary);
    std::string const block((std::istreambuf_iterator<char>(initial)), std::istreambuf_iterator<char>());
    for (std::string_view name : { "XDG_ACTIVATION_TOKEN=", "DESKTOP_STARTUP_ID=" }) {
        std::string_view rest = block;
        while (!rest.empty()) {
            auto const end = rest.find('\0');
            auto const entry = rest.substr(0, end);
            if (entry.starts_with(name) && is_activation_token(entry.substr(name.size())))
                return std::string(entry.substr(name.size()));
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
        // Reached when the initial block gave no usable value for this name, also when it could
        // not be read. The live variable is tried before the next name; getenv wants the name
        // without its '='.
        if (char const* value = std::getenv(std::string(name.substr(0, name.size() - 1)).c_str());
            value && is_activation_token(value))
            return value;
    }
    return {};
}

std::optional<SecondInstanceMessage> decode_second_instance_payload(std::uint64_t kind, std::string_view payload)
{
    switch (static_cast<PayloadKind>(kind)) {
    case PayloadKind::Current:
        return message_from_pieces(split_lossy(payload, '\0'));
    case PayloadKind::Legacy:
        return message_from_pieces(split_lossy(payload.substr(0, payload.find('\0')), '|'));
    case PayloadKind::ActivationToken:
        break;
    }
    return std::nullopt;
}

std::string bounded_second_instance_payload(SecondInstanceMessage const& message)
{
    std::string payload = encode_second_instance_payload(message.working_directory, message.arguments);
    if (payload.size() <= max_second_instance_payload_size)
        return payload;
    // The search starts at the bound itself, because a NUL there leaves exactly the allowed size
    // once cut. With a bound of 10 and NULs at 4 and 12, 4 bytes stay. No NUL in reach means the
    // directory alone is too long: the payload becomes empty and decodes to an empty directory
    // without arguments.
    auto const cut = payload.rfind('\0', max_second_instance_payload_size);
    payload.resize(cut == std::string::npos ? 0 : cut);
    return payload;
}

std::optional<SecondInstanceMessage> read_second_instance_payload(std::uint64_t kind, std::string_view payload)
{
    if (payload.size() > max_second_instance_payload_size)
        return std::nullopt;
    return decode_second_instance_payload(kind, payload);
}

}
