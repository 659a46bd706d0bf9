// The label glob of the access list: the first line is the pattern, every
// further line a label matched against it.
#include "input.hpp"
#include "url/glob.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace orvane;
    auto const lines = fuzz::split(fuzz::as_text(data, size), '\n');
    auto const glob = Glob::compile(lines[0]);
    if (!glob)
        return 0;
    if (glob->source() != lines[0])
        fuzz::broken("the glob does not keep its source");
    for (std::size_t i = 1; i < lines.size(); ++i)
        (void)glob->matches(lines[i]);
    // A pattern without special characters matches itself.
    bool const ascii = std::all_of(lines[0].begin(), lines[0].end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && lines[0].find_first_of("*?[\\") == std::string_view::npos && !glob->matches(lines[0]))
        fuzz::broken("a plain pattern does not match its own text");
    return 0;
}
