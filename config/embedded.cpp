/*
 * Assembles the configuration value from build constants, the caller's asset table, the window
 * icon and the grant table. Later steps use earlier results: the version text goes into the record
 * before it is parsed, and the home address must yield a host before the grants can be built from
 * it. Every failure except a missing icon ends the build with an error, so the caller gets a
 * complete value or none.
 */
#include "config/embedded.hpp"

#include "config/window_icon.hpp"
#include "embedded/page_api_script.hpp"
#include "embedded/notification_module_script.hpp"
#include "embedded/opener_module_script.hpp"
#include "url/url.hpp"

#include <orvane/build_config.hpp>

namespace orvane {

std::string_view EmbeddedConfiguration::home_address() const
{
    return build::home_address;
}

std::string_view EmbeddedConfiguration::second_host() const
{
    return build::second_host;
}

Result<EmbeddedConfiguration> build_embedded_configuration(AssetTable assets)
{
    EmbeddedConfiguration value;

    // 1. The configuration record.
    value.m_config.product_name = std::string(build::product_name);
    value.m_config.version = std::string(build::version);
    value.m_config.identifier = std::string(build::identifier);
    value.m_config.frontend_location = "../offline";
    value.m_config.installer_icons = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
        "icons/icon.icns", "icons/icon.ico" };

    // 2. The default window icon; its failures leave it absent.
    value.m_icon = load_default_window_icon();

    // 3. The package record.
    auto version = parse_semantic_version(value.m_config.version);
    if (!version)
        return make_error("package version `" + value.m_config.version + "` is not a semantic version: " + version.error().message);
    value.m_package = PackageRecord { value.m_config.product_name, *version, std::string(build::publisher),
        std::string(build::package_description), std::string(build::package_name) };

    // 4. Grants. The production host is the home address's host.
    auto home = Url::parse(build::home_address);
    // Two checks in one: an address that does not parse has no value to query, and one that parses
    // can still lack a host. The order matters, since the second test dereferences the first.
    if (!home || !home->host())
        return make_error("home address has no host");
    auto grants = build_grant_table(*home->host(), build::second_host);
    if (!grants)
        return tl::unexpected(grants.error());

    // 5. Assembly.
    value.m_assets = std::move(assets);
    value.m_grants = std::move(*grants);
    value.m_isolation = IsolationMode::Brownfield;
    if (value.m_config.global_page_api) {
        // Only views are stored, so the embedded script text must outlive the configuration.
        value.m_page_api_scripts = { embedded::page_api_script, embedded::notification_module_script,
            embedded::opener_module_script };
    }
    return value;
}

}
