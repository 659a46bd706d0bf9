#pragma once

// Reads the web-platform-tests JSON data files. Some strings in them hold
// lone UTF-16 surrogates (\uD800 with no partner), which are not Unicode
// scalar values and which nlohmann's reader rejects. Before parsing, every
// lone surrogate escape is rewritten to \uFFFD, the replacement character;
// that is also what a UTF-8 consumer of those strings would see, since a
// lone surrogate has no UTF-8 form. Paired surrogate escapes are kept.

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

namespace orvane::testing {

inline std::string replace_lone_surrogate_escapes(std::string const& text)
{
    auto surrogate_at = [&](std::size_t i, unsigned low, unsigned high) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
            return false;
        for (std::size_t k = 2; k < 6; ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(text[i + k])))
                return false;
        }
        unsigned const value = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
        return value >= low && value <= high;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (surrogate_at(i, 0xD800, 0xDBFF)) {
            if (surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
                out.append(text, i, 12);
                i += 11;
                continue;
            }
            out += "\\uFFFD";
            i += 5;
            continue;
        }
        if (surrogate_at(i, 0xDC00, 0xDFFF)) {
            out += "\\uFFFD";
            i += 5;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Reads one data file of tests/data. A file that is missing, unreadable or
// not JSON throws an error naming the file, so the failing test says which
// file to restore rather than reporting a bare parse error.
inline nlohmann::json read_wpt_json(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("conformance data file " + path + " is missing or unreadable");
    std::stringstream buffer;
    buffer << file.rdbuf();
    if (file.bad())
        throw std::runtime_error("conformance data file " + path + " could not be read");
    try {
        return nlohmann::json::parse(replace_lone_surrogate_escapes(buffer.str()));
    } catch (nlohmann::json::exception const& error) {
        throw std::runtime_error("conformance data file " + path + " is not valid JSON: " + error.what());
    }
}

}
