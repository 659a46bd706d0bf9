#pragma once

#include "base/result.hpp"
#include "framework/feature.hpp"

#include <optional>
#include <string_view>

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

// The "opener" feature: the desktop opener plus its page commands.
class OpenerFeature final : public Feature, public Opener {
public:
    std::string_view name() const override { return "opener"; }
    Result<> initialize(Application&, Json const&) override { return {}; }
    Result<> open_address(std::string_view target, std::optional<std::string_view> program) override;
};

}
