#pragma once

#include "app/single_instance.hpp"
#include "app/single_instance_frame.hpp"
#include "base/result.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace orvane {

// The folder that holds the session's lock file and socket: the user's
// runtime folder ($XDG_RUNTIME_DIR) when it is a private folder of this
// user; otherwise a private folder "<identifier>-<uid>" made in $TMPDIR or
// /tmp. An error when neither is private to this user.
Result<std::filesystem::path> session_channel_folder(std::string_view identifier);

// The channel in `folder`: the lock file "<identifier>.lock", held with
// flock (the kernel lets go of it when the process ends, however it ends),
// and the Unix stream socket "<identifier>.socket" next to it, which only
// processes of this user may use.
std::unique_ptr<InstanceChannel> make_socket_channel(std::filesystem::path folder, std::string_view identifier);

}
