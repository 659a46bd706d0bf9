#pragma once

#include "base/result.hpp"
#include "framework/platform.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace orvane::win {

// The Win32 desktop: one message loop on the main thread, top-level windows
// each holding one WebView2 web view.
std::unique_ptr<Platform> make_platform(std::string identifier);

// The per-user local application data folder (the known folder).
Result<std::filesystem::path> local_app_data_folder();

// Makes sure the web view profile folder exists, creating missing parents
// first, and that files can be made in it.
Result<> prepare_profile_folder(std::filesystem::path const& folder);

// The outer size of a window whose client area is `inner` logical pixels, at
// `dpi` (96 is 100 %), for the given window styles.
Size outer_size_for(Size inner, unsigned dpi, unsigned long style, unsigned long extended_style);

}
