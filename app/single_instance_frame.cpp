/*
 * Builds and takes apart the frames passed between instances, keeping no state between calls. A
 * reader asks second_instance_frame_size again as bytes arrive, since the answer grows from the
 * bare header to the whole frame, then hands exactly that many bytes to a decoder. Both decoders
 * repeat the size check, so a short or overlong frame yields nothing.
 */
#include "app/single_instance_frame.hpp"

namespace orvane {

namespace {

std::uint64_t read_little_endian(std::string_view bytes)
{
    std::uint64_t value = 0;
    // Goes from the last byte, the most significant: 2C 01 gives 0x01, then 0x012C, or 300. The
    // cast keeps bytes from 0x80 up from sign-extending over the higher bits.
    for (std::size_t i = bytes.size(); i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i - 1]);
    return value;
}

void append_little_endian(std::string& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i, value >>= 8)
        out.push_back(static_cast<char>(value & 0xFF));
}

}

std::string frame_second_instance_message(std::uint64_t kind, std::string_view payload)
{
    std::string frame;
    frame.reserve(frame_header_size + payload.size());
    append_little_endian(frame, kind, 8);
    append_little_endian(frame, payload.size(), 4);
    frame.append(payload);
    return frame;
}

std::optional<std::size_t> second_instance_frame_size(std::string_view received)
{
    if (received.size() < frame_header_size)
        return frame_header_size;
    // A header announcing 5 payload bytes makes the answer 12 + 5 = 17.
    auto const length = read_little_endian(received.substr(8, 4));
    if (length > max_second_instance_payload_size)
        return std::nullopt;
    return frame_header_size + static_cast<std::size_t>(length);
}

std::optional<SecondInstanceMessage> decode_second_instance_frame(std::string_view frame)
{
    auto const size = second_instance_frame_size(frame);
    if (frame.size() < frame_header_size || !size || *size != frame.size())
        return std::nullopt;
    return read_second_instance_payload(read_little_endian(frame.substr(0, 8)), frame.substr(frame_header_size));
}

std::string decode_activation_token_frame(std::string_view frame)
{
    auto const size = second_instance_frame_size(frame);
    if (frame.size() < frame_header_size || !size || *size != frame.size()
        || read_little_endian(frame.substr(0, 8)) != static_cast<std::uint64_t>(PayloadKind::ActivationToken))
        return {};
    auto const token = frame.substr(frame_header_size);
    return is_activation_token(token) ? std::string(token) : std::string();
}

}
