#pragma once

#include "framework/platform.hpp"

namespace orvane::testing {

// A platform with no windows, for building an application whose features and
// commands are tested without a desktop.
class NoPlatform final : public Platform {
public:
    Result<> init() override { return {}; }
    int run(PlatformClient&) override { return 0; }
    void quit(int) override { }
    Result<Window*> create_window(WindowSpec const&, WebViewSpec) override { return make_error("no windows here"); }
    Window* find_window(std::string_view) override { return nullptr; }
    Result<std::filesystem::path> user_data_folder() const override { return std::filesystem::path("/nonexistent"); }
    void exit_cleanup() override { }
};

}
