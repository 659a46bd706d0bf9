#pragma once

#include "bridge/origin.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// Values spliced into the bridge scripts. Each is written as a JSON literal,
// so no value can change the scripts' code.
struct BridgeScriptValues {
    std::string window_label;
    std::string webview_label;
    std::string invoke_key;
    bool freeze_prototype = false;
    LocalForm local_form = platform_local_form;
    std::string message_handler = "ipc";
};

// Replaces each whole-identifier occurrence of a token with its text.
std::string substitute_tokens(std::string_view source,
    std::vector<std::pair<std::string_view, std::string>> const& values);

// The bridge scripts in injection order: presence flag, internals and
// metadata; the bridge core with the transport; the drag-region script. The
// invoke key appears in the core script's text only.
std::vector<std::string> bridge_scripts(BridgeScriptValues const& values);

}
