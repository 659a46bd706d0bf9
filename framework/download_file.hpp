#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvane {

// The file name a download is saved under: the last path segment of the
// suggested name, without control characters, leading dots or spaces, and
// no longer than a file system takes; "téléchargement" when nothing is left.
std::string download_file_name(std::string_view suggested);

// A path in `folder` for `name` that `exists` says is free: the name itself,
// then "stem (2).ext", "stem (3).ext" and so on.
std::filesystem::path free_download_path(std::filesystem::path const& folder, std::string const& name,
    std::function<bool(std::filesystem::path const&)> const& exists);

}
