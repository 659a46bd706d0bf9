#pragma once

#include "app/single_instance_payload.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// How a later instance frames its message on the session socket: the payload
// kind as 8 bytes and the payload length as 4, both little-endian, then the
// payload. The first instance answers one byte once it has handled it.
std::string frame_second_instance_message(std::uint64_t kind, std::string_view payload);
inline constexpr std::size_t frame_header_size = 12;

// How many bytes the frame that starts `received` has in all, as far as its
// header tells: the header size while the header is incomplete; nothing when
// it announces a payload longer than max_second_instance_payload_size, so
// that such a payload is never read.
std::optional<std::size_t> second_instance_frame_size(std::string_view received);

// The message in one whole frame (exactly the bytes second_instance_frame_size
// asked for); nothing when its kind is unknown or it is not a whole frame.
std::optional<SecondInstanceMessage> decode_second_instance_frame(std::string_view frame);

// The token in one whole activation-token frame; empty when the frame is of
// another kind, not whole, or carries no token.
std::string decode_activation_token_frame(std::string_view frame);

}
