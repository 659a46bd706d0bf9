// The frames a later instance writes on the session socket, read the way
// the first instance reads them: in pieces as they arrive, up to the size
// the header announces. The first byte sets the piece size.
#include "app/single_instance_frame.hpp"
#include "input.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace orvane;
    if (size == 0)
        return 0;
    std::size_t const piece = std::size_t(data[0]) + 1;
    auto stream = fuzz::as_text(data + 1, size - 1);
    std::string received;
    while (true) {
        auto const wanted = second_instance_frame_size(received);
        if (!wanted)
            return 0;
        if (*wanted < frame_header_size || *wanted > frame_header_size + max_second_instance_payload_size)
            fuzz::broken("a frame size out of bounds");
        if (received.size() == *wanted)
            break;
        if (received.size() > *wanted)
            fuzz::broken("read past the frame");
        if (stream.empty())
            return 0;
        auto const take = std::min({ piece, *wanted - received.size(), stream.size() });
        received.append(stream.substr(0, take));
        stream.remove_prefix(take);
    }
    auto const message = decode_second_instance_frame(received);
    if (message) {
        auto const payload = encode_second_instance_payload(message->working_directory, message->arguments);
        if (decode_second_instance_frame(frame_second_instance_message(1543, payload)) != message)
            fuzz::broken("a decoded frame does not survive framing again");
    }
    return 0;
}
