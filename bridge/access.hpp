#pragma once

#include "bridge/origin.hpp"
#include "config/grants.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The grant entries that admit a call; empty when none does. A pure lookup:
// a deny entry matching the origin refuses outright; otherwise an entry
// admits when its origin matches and either a webview pattern matches the
// web view's label or a window pattern matches the window's label.
std::vector<GrantEntry const*> check_command_access(GrantTable const& table, std::string_view command,
    std::string_view window_label, std::string_view webview_label, PageOrigin const& origin);

// The pages some grant admits, as "scheme://host/*" patterns in the order the
// table first names them: the local content root in the web view's form, and
// each remote pattern of the form "https://<host>/*". A remote pattern of any
// other form (a port, a wildcard host, a narrower path) is left out, so a
// page it would admit gets nothing rather than more than it should.
std::vector<std::string> granted_page_patterns(GrantTable const& table, LocalForm form);

}
