#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// What a later instance hands to the running one: its working directory and
// its arguments, the program path first. Both are valid UTF-8.
struct SecondInstanceMessage {
    std::string working_directory;
    std::vector<std::string> arguments;
    // The desktop's activation token of the later start (see
    // is_activation_token), empty when it had none: with it the first
    // instance may bring its window to the front.
    std::string activation_token {};

    bool operator==(SecondInstanceMessage const&) const = default;
};

// The kinds of second-instance payload. The current form is the working
// directory, then for every argument one NUL byte followed by the argument,
// with no terminating NUL. The legacy form, accepted on receipt only, is the
// same pieces joined by "|" and read up to the first NUL.
enum class PayloadKind : std::uint64_t {
    Legacy = 1542,
    Current = 1543,
    // Sent after a message of the current form: the activation token alone,
    // possibly empty. A first instance that does not know it never reads it.
    ActivationToken = 1544,
};

// Whether a text can be a desktop activation token (XDG_ACTIVATION_TOKEN on
// Wayland, DESKTOP_STARTUP_ID on X11): 1 to 1024 printable ASCII characters
// without spaces. It is handed to the desktop as it stands, so nothing else
// is taken for one.
bool is_activation_token(std::string_view text);
inline constexpr std::size_t max_activation_token_size = 1024;

// This process's activation token from the environment it was started
// with, XDG_ACTIVATION_TOKEN first, or empty.
std::string activation_token_from_environment();

// Text as UTF-8, every ill-formed part replaced by U+FFFD: byte strings by the
// maximal-subpart rule of the Unicode Standard (the WHATWG Encoding Standard's
// UTF-8 decoder), UTF-16 text by replacing each unpaired surrogate.
std::string to_utf8_lossy(std::string_view bytes);
std::string to_utf8_lossy(std::u16string_view text);

// The current form, from text in the process's own encoding.
std::string encode_second_instance_payload(std::string_view working_directory, std::span<std::string const> arguments);
std::string encode_second_instance_payload(std::u16string_view working_directory, std::span<std::u16string const> arguments);

// Splits a received payload of the given kind; any other kind yields nothing.
// `payload` is exactly the bytes the sender declared. Pieces that are not
// UTF-8 come back with U+FFFD in place of the ill-formed parts.
std::optional<SecondInstanceMessage> decode_second_instance_payload(std::uint64_t kind, std::string_view payload);

// The most a first instance reads of one message: longer payloads are
// refused unread, and a later instance drops its trailing arguments to stay
// within.
inline constexpr std::size_t max_second_instance_payload_size = 2 * 1024 * 1024;

// The payload a later instance sends: the current form, cut at an argument
// boundary (trailing arguments are dropped whole) so that it stays within
// the bound.
std::string bounded_second_instance_payload(SecondInstanceMessage const& message);

// What a first instance makes of one payload it received: nothing for a
// payload over the bound or of a kind it does not read, else the message.
std::optional<SecondInstanceMessage> read_second_instance_payload(std::uint64_t kind, std::string_view payload);

}
