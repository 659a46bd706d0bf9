#pragma once

#include "framework/platform.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvane {

class Application;
class Url;

// Whether a download may start: only one a document of the home origin asked
// for, after a user gesture. Its initiator is the referrer the engine sent, or
// for a blob: address the origin the address itself carries. Anything the
// shell cannot attribute (no referrer, a data: address) is refused.
bool download_allowed(DownloadRequest const& request, std::string_view home_origin);

// What the user is told when a download ends: a title and a line of text.
struct DownloadNotice {
    std::string title;
    std::string body;
};
DownloadNotice download_notice(DownloadOutcome const& outcome);

// Lets the web views of `app` download what `download_allowed` admits for
// the home address into `folder`, and tells the user where each one went.
void install_downloads(Application& app, Url const& home, std::filesystem::path folder,
    std::function<void(DownloadNotice const&)> tell_user);

}
