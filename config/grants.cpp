#include "config/grants.hpp"
#include "config/embedded.hpp"

namespace orvane {

// Filled in by the access-check work; until then no page command is granted.
Result<GrantTable> build_grant_table(std::string_view, std::string_view)
{
    return GrantTable {};
}

}
