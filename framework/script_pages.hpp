#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The pages that get the web view's scripts and may post to its message
// handlers, from "scheme://host/*" patterns: exact scheme and host, the
// scheme's default port, any path. Only patterns of that plain form are
// taken; with none, no page is a script page.
class ScriptPages {
public:
    explicit ScriptPages(std::vector<std::string> const& patterns);
    ScriptPages(ScriptPages const&) = delete;
    ScriptPages& operator=(ScriptPages const&) = delete;

    // The patterns as an engine with a URL allow-list takes them: a
    // null-terminated list. With no page at all, the list holds one pattern
    // no address matches, since such engines read an empty list as "every
    // page".
    char const* const* list() const { return m_list.data(); }

    // Wraps script so that it runs only in the top-level document of a
    // script page. Engines that match pages by pattern leave the port out,
    // and some put document-creation scripts into every document and every
    // frame: the script itself therefore tests the document's own scheme,
    // host and port, and that it is the top-level one. Nothing a page can
    // replace takes part in the test: `window`, `top` and the location's
    // members cannot be redefined, and string operators cannot be changed.
    std::string wrap(std::string_view script) const;

    // Whether the document at `address` is a script page, by the same test
    // as the wrapped scripts make.
    bool admits(std::string_view address) const;

    // The "scheme://host[:port]" form of an address that the test compares,
    // with the port only when it is not the scheme's default; empty for an
    // address without a host or one the URL parser rejects.
    static std::string document_origin(std::string_view address);

private:
    std::vector<std::string> m_patterns;
    std::vector<char const*> m_list;
};

}
