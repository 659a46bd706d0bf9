#pragma once

#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// A permission of a feature: the commands it allows or denies, and for the
// optional ones a scope.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::optional<Json> scope;
};

struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;
};

// What a permission namespace ("core:window", "notification", ...) offers.
// Consulted only when grants are added while the program runs, which this
// program never does; the grant table is resolved from it at start-up.
struct FeatureManifest {
    std::string name;
    std::vector<Permission> permissions;
    std::vector<PermissionSet> sets;

    PermissionSet const* find_set(std::string_view identifier) const;
    Permission const* find_permission(std::string_view identifier) const;
};

// The twelve manifests: "core", the nine core features, "notification"
// and "opener".
std::vector<FeatureManifest> const& feature_manifests();
FeatureManifest const* find_feature_manifest(std::string_view name);

}
