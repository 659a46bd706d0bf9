// The content sniffer and the type-by-extension table. The first line is a
// path; the rest is the file's leading bytes.
#include "assets/content_type.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace orvane;
    auto const text = fuzz::as_text(data, size);
    auto const sniffed = sniff_content_type(text);
    if (sniffed && sniffed->empty())
        fuzz::broken("an empty type was sniffed");
    auto const newline = text.find('\n');
    auto const path = text.substr(0, newline);
    auto const bytes = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (content_type_by_extension(path).empty() || asset_content_type(path, bytes).empty())
        fuzz::broken("a path got no type");
    return 0;
}
