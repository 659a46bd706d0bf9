#pragma once

#include "framework/platform.hpp"

namespace orvane::testing {

// A platform with no windows, for building an application whose features and
// commands are tested without a desktop.
class NoPlatform final : public Platform {
public:
    Result<> do_init() override { return {}; }
    int do_run(PlatformClient&) override { return 0; }
    void do_quit(int) override { }
    Result<Window*> do_create_window(WindowSpec const&, WebViewSpec) override { return make_error("no windows here"); }
    Window* do_find_window(std::string_view) override { return nullptr; }
    Result<std::filesystem::path> do_user_data_folder() const override { return std::filesystem::path("/nonexistent"); }
    void do_exit_cleanup() override { }
};

}
