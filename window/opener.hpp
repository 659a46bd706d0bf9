#pragma once

#include "base/result.hpp"
#include "framework/feature.hpp"
#include "url/glob.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Hands an address or a file-system path to the desktop: its default handler
// for it, or a named program.
class Opener {
public:
    virtual ~Opener() = default;
    // Returns once the desktop has taken the request; does not wait for the
    // launched application.
    virtual Result<> open_address(std::string_view target, std::optional<std::string_view> program) = 0;
};

// The desktop services behind the opener, one implementation per platform.
class DesktopLauncher : public Opener {
public:
    // Shows `path` selected in a file-manager window of its parent folder.
    virtual Result<> reveal(std::string_view path) = 0;
};

// Which targets the page commands may open: a deny pattern that matches
// refuses, otherwise an allow pattern that matches admits, otherwise the call
// is refused. Empty by default, so every page command is refused here even
// if a build were to let one through the access check.
struct OpenerScope {
    std::vector<Glob> allow_urls;
    std::vector<Glob> deny_urls;
    std::vector<Glob> allow_paths;
    std::vector<Glob> deny_paths;

    bool admits_url(std::string_view url) const;
    bool admits_path(std::string_view path) const;
};

// The "opener" feature: the desktop opener plus its page commands.
class OpenerFeature final : public Feature, public Opener {
public:
    // The platform's desktop (defined in the platform file).
    OpenerFeature();
    explicit OpenerFeature(std::unique_ptr<DesktopLauncher> desktop, OpenerScope scope = {});
    ~OpenerFeature() override;

    std::string_view name() const override { return "opener"; }
    Result<> initialize(Application&, Json const&) override { return {}; }
    std::vector<std::string> page_scripts(Application const&) const override;
    Dispatch handle_command(Application&, PageCall& call) override;
    Result<> open_address(std::string_view target, std::optional<std::string_view> program) override;

private:
    Result<Json> open_command(PageCall const& call, std::string_view key);
    Result<> reveal_paths(std::vector<std::string> const& paths);

    std::shared_ptr<DesktopLauncher> m_desktop;
    OpenerScope m_scope;
};

// The refusal texts of the page commands.
std::string not_allowed_to_open_error(std::string_view what, std::string_view target,
    std::optional<std::string_view> program);

}
