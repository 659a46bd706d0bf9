#pragma once

#include "base/result.hpp"
#include "config/asset_table.hpp"
#include "config/grants.hpp"
#include "config/semver.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct ConfigRecord {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string frontend_location;
    std::vector<std::string> installer_icons;
    bool global_page_api = true;
    bool freeze_prototype = false;
};

struct PackageRecord {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// RGBA, four bytes per pixel, rows top to bottom.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

enum class IsolationMode { Brownfield, Isolated };

// The configuration compiled into the program: built once at start-up and
// immutable from then on.
class EmbeddedConfiguration {
public:
    ConfigRecord const& config() const { return m_config; }
    PackageRecord const& package() const { return m_package; }
    std::optional<WindowIcon> const& default_window_icon() const { return m_icon; }
    AssetTable const& assets() const { return m_assets; }
    GrantTable const& grants() const { return m_grants; }
    IsolationMode isolation() const { return m_isolation; }
    // The page API scripts, in injection order; empty when the global page
    // API is off.
    std::vector<std::string_view> const& page_api_scripts() const { return m_page_api_scripts; }

    // Home address and second deployment host: compiled-in product constants.
    std::string_view home_address() const;
    std::string_view second_host() const;

private:
    friend Result<EmbeddedConfiguration> build_embedded_configuration(AssetTable assets);

    ConfigRecord m_config;
    PackageRecord m_package;
    std::optional<WindowIcon> m_icon;
    AssetTable m_assets;
    GrantTable m_grants;
    IsolationMode m_isolation = IsolationMode::Brownfield;
    std::vector<std::string_view> m_page_api_scripts;
};

// Builds the value in one pass: record, icon, package record, grants, then
// assembly. Fails only on a broken invariant (a version or pattern that does
// not parse), which the fixed values cannot cause.
Result<EmbeddedConfiguration> build_embedded_configuration(AssetTable assets);

// The grant table of this program (filled by the access-check code).
Result<GrantTable> build_grant_table(std::string_view home_host, std::string_view second_host);

}
