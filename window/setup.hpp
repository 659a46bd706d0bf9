#pragma once

#include "base/result.hpp"
#include "framework/platform.hpp"
#include "url/url.hpp"
#include "window/navigation_policy.hpp"

#include <memory>
#include <string>

namespace orvane {

class Application;

// The main window settings, handed to the window platform in one piece.
struct MainWindowSpec {
    std::string label = "main";
    Url content;
    std::string title = "Orvane";
    Size inner_size { 1280, 840 };
    Size min_inner_size { 900, 600 };
    std::shared_ptr<NavigationPolicy const> navigation;
};

// The setup step: parses the home address, builds the navigation policy and
// the main window on it. Runs once, on the first iteration of the loop.
Result<> run_setup(Application& app);

// Builds the main window from its settings.
Result<> build_main_window(Application& app, MainWindowSpec const& settings);

}
