#include "framework/navigation.hpp"

#include "url/url.hpp"

namespace orvane {

bool started_by_other_frame(std::string_view top_document, std::string_view target, std::string_view fetch_site)
{
    bool const same_origin_claimed = fetch_site == "same-origin";
    bool const other_origin_claimed = fetch_site == "same-site" || fetch_site == "cross-site";
    if (!same_origin_claimed && !other_origin_claimed)
        return false;
    auto const top = Url::parse(top_document);
    auto const to = Url::parse(target);
    // An opaque origin (about:blank, a data document) is never the same as
    // any other, so nothing can be told from it.
    if (!top || !to || top->origin() == "null" || to->origin() == "null")
        return false;
    bool const same_origin = top->origin() == to->origin();
    return same_origin_claimed ? !same_origin : same_origin;
}

}
