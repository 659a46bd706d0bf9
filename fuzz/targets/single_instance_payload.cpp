// The second-instance payloads, in both forms (1543, the current one, and
// 1542, the legacy one) and under any other kind. The first eight bytes are
// the kind as the sender declared it; the rest is the payload.
#include "app/single_instance_payload.hpp"
#include "input.hpp"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace orvane;
    std::uint64_t kind = 0;
    if (size >= 8) {
        std::memcpy(&kind, data, 8);
        // Most runs should reach the two real decoders.
        if (kind % 4 != 3)
            kind = kind % 2 ? 1543 : 1542;
        data += 8;
        size -= 8;
    }
    auto const payload = fuzz::as_text(data, size);
    auto const message = decode_second_instance_payload(kind, payload);
    if (message && kind != 1542 && kind != 1543)
        fuzz::broken("an unknown kind was decoded");
    if (message && kind == 1543) {
        auto const encoded = encode_second_instance_payload(message->working_directory, message->arguments);
        if (decode_second_instance_payload(1543, encoded) != message)
            fuzz::broken("a decoded message does not survive encoding again");
    }
    auto const lossy = to_utf8_lossy(payload);
    if (to_utf8_lossy(lossy) != lossy)
        fuzz::broken("lossy UTF-8 is not a fixed point");
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    (void)to_utf8_lossy(std::u16string_view(units));
    return 0;
}
