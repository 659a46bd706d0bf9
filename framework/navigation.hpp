#pragma once

#include <string_view>

namespace orvane {

// Whether a navigation's Sec-Fetch-Site value (the engine's relation between
// the document that started it and its target, Fetch Metadata Request
// Headers) shows that the top-level document `top_document` did not start
// it. Only mismatches the top document could never produce count: a
// "same-origin" navigation to another origin, or a "same-site" or
// "cross-site" one to the top document's own origin. Anything else, an
// absent value or "none" (the shell or the user started it) included, is
// not told apart.
bool started_by_other_frame(std::string_view top_document, std::string_view target, std::string_view fetch_site);

}
