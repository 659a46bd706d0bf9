/*
 * Unpacks one complete Brotli stream held in memory, with a limit on the output size. The decoder
 * fills a fixed buffer round by round, and each round is checked against the limit before it is
 * appended, so output never grows past max_size.
 */
#include "assets/brotli.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace orvane {

namespace {

struct DecoderDestroy {
    void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

}

Result<std::string> brotli_decompress(std::string_view compressed, std::size_t max_size)
{
    std::unique_ptr<BrotliDecoderState, DecoderDestroy> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return make_error("brotli: cannot create a decoder");

    std::string output;
    auto const* next_in = reinterpret_cast<std::uint8_t const*>(compressed.data());
    std::size_t available_in = compressed.size();
    std::uint8_t buffer[16 * 1024];
    while (true) {
        std::uint8_t* next_out = buffer;
        std::size_t available_out = sizeof buffer;
        auto const result =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        std::size_t const produced = sizeof buffer - available_out;
        // Subtracting cannot wrap, as output never exceeds max_size. With a limit of 100 and 90
        // bytes held, 10 more pass and 11 fail.
        if (produced > max_size - output.size())
            return make_error("brotli: output larger than " + std::to_string(max_size) + " bytes");
        output.append(reinterpret_cast<char const*>(buffer), produced);

        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0)
                return make_error("brotli: bytes after the end of the stream");
            return output;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // The decoder has moved next_in and available_in forward itself; the next round only
            // empties the buffer.
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // All input was offered from the first call, so a wish for more means the stream was
            // cut short.
            return make_error("brotli: truncated stream");
        case BROTLI_DECODER_RESULT_ERROR:
            break;
        }
        return make_error(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
}

}
