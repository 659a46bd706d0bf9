#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The text a page names a command by: "plugin:<feature>|<command>" for a
// command of a shell feature, anything else for an application command.
struct CommandText {
    bool plugin = false;
    std::string feature;  // up to the first "|"
    std::string name;     // after that "|", up to the next "|" or the end
};

CommandText split_command_text(std::string_view text);

// The one command every page may send without a grant: it fetches a channel
// message that was too large to pass inline.
inline constexpr std::string_view channel_fetch_command = "plugin:__CORVID_CHANNEL__|fetch";

}
