#pragma once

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

    bool operator==(SecondInstanceMessage const&) const = default;
};

// The kinds of second-instance payload. The current form is the working
// directory, then for every argument one NUL byte followed by the argument,
// with no terminating NUL. The legacy form, accepted on receipt only, is the
// same pieces joined by "|" and read up to the first NUL.
enum class PayloadKind : std::uint64_t {
    Legacy = 1542,
    Current = 1543,
};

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

}
