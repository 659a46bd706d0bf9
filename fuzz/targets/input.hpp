#pragma once

// Small helpers for splitting a fuzzer's byte string into the pieces a
// target feeds to the code under test.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::fuzz {

inline std::string_view as_text(std::uint8_t const* data, std::size_t size)
{
    return { reinterpret_cast<char const*>(data), size };
}

// The pieces of `text` between separators; an empty text gives one empty piece.
inline std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    while (true) {
        auto const at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        text.remove_prefix(at + 1);
    }
}

// Stops the run with a finding: a property the code promises did not hold.
[[noreturn]] inline void broken(char const* what)
{
    __builtin_printf("property broken: %s\n", what);
    __builtin_trap();
}

}
