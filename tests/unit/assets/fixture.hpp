/*
 * Gives the asset tests a compressor, a small asset table and the expected offline page.
 * FixtureTable compresses the plain bytes it is given, keeps the results in its own storage and
 * enters them in an AssetTable that tests pass to the code under test.
 */
#pragma once

#include "config/asset_table.hpp"

#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::test {

inline std::string brotli_compress(std::string_view bytes)
{
    // The size variable goes in as the capacity of the buffer and comes back as the number of
    // bytes written, so the string is cut to it afterwards. A failed compression gives an empty
    // string, which brotli_decompress refuses.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    bool const ok = BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
        reinterpret_cast<std::uint8_t const*>(bytes.data()), &size, reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(ok ? size : 0);
    return out;
}

// A small asset table that owns its compressed bytes.
class FixtureTable {
public:
    // Keys are entered as given, so they must already have the leading slash that lookups use, as
    // in "/app.js".
    FixtureTable(std::initializer_list<std::pair<std::string_view, std::string_view>> files)
    {
        for (auto const& [key, bytes] : files)
            add_raw(key, brotli_compress(bytes));
    }

    // Takes bytes that are already compressed, or deliberately not valid Brotli. A repeated key
    // replaces the table entry, while the earlier string stays in storage.
    void add_raw(std::string_view key, std::string compressed)
    {
        m_storage.push_back(std::move(compressed));
        m_table.files[std::string(key)] = m_storage.back();
    }

    AssetTable const& table() const { return m_table; }

private:
    // A deque leaves its elements in place when push_back grows it, so references to earlier
    // strings stay good; a growing vector could move them.
    std::deque<std::string> m_storage;
    AssetTable m_table;
};

// The offline page as it must be served, byte for byte.
inline constexpr std::string_view offline_page =
    "<!doctype html>\r\n"
    "<html lang=\"fr\">\r\n"
    "<head>\r\n"
    "<meta charset=\"utf-8\">\r\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
    "<title>Orvane</title>\r\n"
    "<style>\r\n"
    "body {\r\n"
    "  margin: 0;\r\n"
    "  min-height: 100vh;\r\n"
    "  display: flex;\r\n"
    "  align-items: center;\r\n"
    "  justify-content: center;\r\n"
    "  font-family: \"Segoe UI\", system-ui, sans-serif;\r\n"
    "  background: #f7f5ee;\r\n"
    "  color: #10241a;\r\n"
    "}\r\n"
    "main {\r\n"
    "  max-width: 28rem;\r\n"
    "  padding: 2rem;\r\n"
    "}\r\n"
    "p.eyebrow {\r\n"
    "  color: #86661a;\r\n"
    "  font-weight: 600;\r\n"
    "  text-transform: uppercase;\r\n"
    "  letter-spacing: .05em;\r\n"
    "}\r\n"
    "h1 {\r\n"
    "  color: #0a3a22;\r\n"
    "}\r\n"
    "</style>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<main>\r\n"
    "  <p class=\"eyebrow\">Orvane</p>\r\n"
    "  <h1>Pas de connexion</h1>\r\n"
    "  <p>Orvane n'a pas pu s'ouvrir. V\xC3\xA9rifiez la connexion \xC3\xA0 Internet, puis relancez "
    "l'application.</p>\r\n"
    "</main>\r\n"
    "</body>\r\n"
    "</html>\r\n";

}
