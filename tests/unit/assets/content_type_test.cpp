/*
 * Checks the three steps that give an asset its content type: sniffing the leading bytes, looking
 * up the file extension, and the combination of the two. Each test walks a table of cases, and the
 * third one fixes which source wins when bytes and extension disagree. Sniffing may find nothing,
 * while the other two functions give a type for each row.
 */
#include "assets/content_type.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace orvane;
using namespace std::string_literals;

TEST(SniffContentType, RecognisesLeadingBytes)
{
    struct Case {
        char const* name;
        std::string bytes;
        std::optional<std::string> type;
    };
    // Literals with a NUL inside need the s suffix, because building a string from a plain char
    // pointer stops at the first NUL. The mp4 length byte is a literal of its own, since the f of
    // ftyp would otherwise be read as a further hex digit of \x18. That value is the box size: 4
    // length bytes, 4 for ftyp, 4 for the main brand, 4 for the version and two brands of 4 make
    // 24. In the later-brand row, mp41 sits at offset 20.
    Case const cases[] = {
        { "doctype, lower case", "<!doctype html>\r\n<html>", "text/html" },
        { "html element after whitespace", " \t\r\n\x0C<HTML lang=fr>", "text/html" },
        { "paragraph", "<p>hi</p>", "text/html" },
        { "comment", "<!-- x -->", "text/html" },
        { "tag not terminated", "<html", std::nullopt },
        { "longer tag name", "<htmlx>", std::nullopt },
        { "br is not b", "<br>", "text/html" },
        { "xml", "<?xml version=\"1.0\"?>", "text/xml" },
        { "pdf", "%PDF-1.7", "application/pdf" },
        { "pdf after whitespace is not pdf", " %PDF-1.7", std::nullopt },
        { "utf-8 byte order mark", "\xEF\xBB\xBFhello", "text/plain" },
        { "utf-16 byte order mark", "\xFF\xFEh\0"s, "text/plain" },
        { "png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png" },
        { "jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg" },
        { "gif", "GIF89a", "image/gif" },
        { "webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp" },
        { "wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave" },
        { "icon", "\0\0\1\0\1\0"s, "image/x-icon" },
        { "woff2", "wOF2\0\1"s, "font/woff2" },
        { "embedded open type", std::string(34, 'x') + "LP", "application/vnd.ms-fontobject" },
        { "gzip", "\x1F\x8B\x08\0"s, "application/x-gzip" },
        { "zip", "PK\x03\x04", "application/zip" },
        { "mp4", "\0\0\0\x18" "ftypmp42\0\0\0\0isommp42"s, "video/mp4" },
        { "mp4, brand later in the box", "\0\0\0\x18" "ftypisom\0\0\0\0abcdmp41"s, "video/mp4" },
        { "ftyp without an mp4 brand", "\0\0\0\x10" "ftypqt  \0\0\0\0"s, std::nullopt },
        { "plain text", "hello", std::nullopt },
        { "json", "{\"a\":1}", std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const type = sniff_content_type(c.bytes);
        EXPECT_EQ(type ? std::optional<std::string>(*type) : std::nullopt, c.type) << c.name;
    }
}

TEST(ContentTypeByExtension, FollowsTheTable)
{
    struct Case {
        char const* path;
        char const* type;
    };
    // The extension is what follows the last dot, even across a slash: a.b/c looks up "b/c", finds
    // no entry and falls back to text/html. In the same way archive.tar.gz looks up only gz.
    Case const cases[] = {
        { "blob.bin", "application/octet-stream" },
        { "a.css", "text/css" },
        { "a.less", "text/css" },
        { "a.sass", "text/css" },
        { "a.styl", "text/css" },
        { "t.csv", "text/csv" },
        { "index.html", "text/html" },
        { "favicon.ico", "image/vnd.microsoft.icon" },
        { "app.js", "text/javascript" },
        { "mod.mjs", "text/javascript" },
        { "data.json", "application/json" },
        { "ld.jsonld", "application/ld+json" },
        { "clip.mp4", "video/mp4" },
        { "doc.rtf", "application/rtf" },
        { "logo.svg", "image/svg+xml" },
        { "notes.txt", "text/plain" },
        { "index", "text/html" },
        { "a.b/c", "text/html" },
        { "archive.tar.gz", "text/html" },
        { "txt", "text/plain" },  // no dot: the whole path is the extension
        { "", "text/html" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(content_type_by_extension(c.path), c.type) << c.path;
}

TEST(AssetContentType, SvgByExtensionOtherwiseBytesFirst)
{
    struct Case {
        char const* path;
        std::string bytes;
        char const* type;
    };
    // An svg extension settles the type before the bytes are looked at. Otherwise a sniffed type
    // beats the extension, as with page.js holding HTML, except that text/plain does not:
    // data.json with a byte order mark stays application/json.
    Case const cases[] = {
        { "logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml" },
        { "logo.svg", "<!doctype html><svg/>", "image/svg+xml" },
        { "index", "<!doctype html>", "text/html" },
        { "page.js", "<!doctype html>", "text/html" },
        { "photo.bin", "\x89PNG\r\n\x1A\n", "image/png" },
        { "favicon.ico", "\0\0\1\0"s, "image/x-icon" },
        { "data.json", "{\"a\":1}", "application/json" },
        { "data.json", "\xEF\xBB\xBF{}", "application/json" },
        { "notes.txt", "hello", "text/plain" },
        { "unknown.xyz", "hello", "text/html" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(asset_content_type(c.path, c.bytes), c.type) << c.path << " / " << c.bytes;
}
