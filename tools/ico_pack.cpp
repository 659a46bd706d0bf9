// ico_pack OUT_ICO PNG...
// Writes a Windows icon file whose images are the given PNG files, each
// stored PNG-encoded as it is (the form Windows reads for 32-bit icons of
// any size). Sizes come from each PNG's header; 256 is written as 0.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::uint32_t big_endian32(std::string const& bytes, std::size_t at)
{
    return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24)
        | (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16)
        | (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8)
        | std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

void put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

}

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ico_pack OUT_ICO PNG...\n");
        return 2;
    }
    std::vector<std::string> images;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "ico_pack: cannot read %s\n", argv[i]);
            return 1;
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Signature, then the IHDR chunk: width and height at bytes 16 and 20.
        if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0 || bytes.compare(12, 4, "IHDR") != 0) {
            std::fprintf(stderr, "ico_pack: %s is not a PNG file\n", argv[i]);
            return 1;
        }
        images.push_back(std::move(bytes));
    }

    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (auto const& image : images) {
        std::uint32_t const width = big_endian32(image, 16);
        std::uint32_t const height = big_endian32(image, 20);
        if (width == 0 || width > 256 || height == 0 || height > 256) {
            std::fprintf(stderr, "ico_pack: image sizes must be 1 to 256\n");
            return 1;
        }
        out += static_cast<char>(width == 256 ? 0 : width);
        out += static_cast<char>(height == 256 ? 0 : height);
        out += '\0'; // no palette
        out += '\0';
        put16(out, 1);  // planes
        put16(out, 32); // bits per pixel
        put32(out, static_cast<std::uint32_t>(image.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(image.size());
    }
    for (auto const& image : images)
        out += image;

    std::ofstream file(argv[1], std::ios::binary);
    file << out;
    if (!file) {
        std::fprintf(stderr, "ico_pack: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
