#pragma once

#include "framework/platform.hpp"

#include <string>
#include <utility>

namespace orvane::testing {

// A web view that shows nothing and ignores what it is asked, for tests of
// what happens around windows.
class NullWebView final : public WebView {
public:
    explicit NullWebView(std::string label)
        : m_label(std::move(label))
    {
    }

private:
    std::string const& do_label() const override { return m_label; }
    void do_evaluate_script(std::string_view) override { }
    std::string do_current_uri() const override { return {}; }
    void do_load_uri(std::string_view) override { }
    void do_show_substitute_html(std::string_view, std::string_view) override { }
    bool do_substitute_shown() const override { return false; }

    std::string m_label;
};

}
