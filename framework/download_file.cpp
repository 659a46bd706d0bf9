#include "framework/download_file.hpp"

namespace orvane {

namespace {

// Bytes a file name may hold on common Linux file systems.
constexpr std::size_t max_file_name_bytes = 255;

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string cut_utf8(std::string text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

}

std::string download_file_name(std::string_view suggested)
{
    auto const slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos)
        suggested = suggested.substr(slash + 1);
    std::string name;
    for (char c : suggested) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        name += c;
    }
    auto const first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
        name.pop_back();
    name = cut_utf8(std::move(name), max_file_name_bytes - 16);
    return name.empty() ? "téléchargement" : name;
}

namespace {

// A UTF-8 file name as a path, whatever the system's own narrow encoding.
std::filesystem::path utf8_path(std::string const& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}

std::filesystem::path free_download_path(std::filesystem::path const& folder, std::string const& name,
    std::function<bool(std::filesystem::path const&)> const& exists)
{
    auto candidate = folder / utf8_path(name);
    if (!exists(candidate))
        return candidate;
    // "report.tar.gz" keeps its whole extension only as far as the last dot.
    auto const dot = name.rfind('.');
    bool const has_extension = dot != std::string::npos && dot > 0;
    auto const stem = has_extension ? name.substr(0, dot) : name;
    auto const extension = has_extension ? name.substr(dot) : std::string();
    // The engine never overwrites: past this many, the last name fails.
    for (unsigned n = 2; n < 10000; ++n) {
        candidate = folder / utf8_path(stem + " (" + std::to_string(n) + ")" + extension);
        if (!exists(candidate))
            return candidate;
    }
    return candidate;
}

}
