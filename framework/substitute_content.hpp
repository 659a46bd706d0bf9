#pragma once

#include <string_view>

namespace orvane {

// Where substitute content (the offline page, shown in place of a failed
// load) stands in one web view: asked for, on its way, on display, or gone.
// The backend feeds it what the engine reports; it answers what the shell
// asks (`WebView::substitute_shown`) and which navigation is the
// substitute's own.
//
//  - `asked()` when the shell hands the engine substitute HTML; whatever was
//    on display before no longer counts;
//  - `own_navigation(address)` for an engine that raises a navigation for
//    the substitute itself (WebView2's NavigateToString starts one to
//    about:blank or a data: address): true once, for the first such address
//    after `asked`, and the backend lets that navigation through without
//    asking the navigation road, which is for the page's navigations only;
//  - `navigation_let_through()` when any other main-frame navigation is let
//    through: it takes the substitute's place (an engine that reports
//    navigations before they commit feeds this);
//  - `committed()` when the main frame commits a document the shell allows:
//    the substitute's own load commits right after it was asked for, and is
//    then on display; any other commit replaces it;
//  - `load_ended(success)` when the engine reports a load ended: the
//    substitute's own load (asked for, not yet committed) is on display if it
//    succeeded and gone if not; returns whether the load was the
//    substitute's own. A later load that fails leaves a substitute on
//    display as it is;
//  - `reset()` when the content goes without a commit the shell allows (a
//    refused document undone, the web view rebuilt);
//  - `shown(engine_loading)`: the substitute is on display and no other load
//    is under way (an engine that does not report commits separately passes
//    false).
//
// UI thread only.
class SubstituteContent {
public:
    void asked();
    bool own_navigation(std::string_view address);
    void navigation_let_through();
    void committed();
    bool load_ended(bool success);
    void reset();
    bool shown(bool engine_loading) const;

private:
    enum class State { None, Asked, Navigating, Shown };
    State m_state = State::None;
};

}
