#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// A parsed absolute URL (WHATWG URL Standard), parsed by ada. A plain value:
// every component is copied out at parse time, so no ada type leaks.
class Url {
public:
    // Parses an absolute address, or a relative one against a base.
    static Result<Url> parse(std::string_view input, Url const* base = nullptr);

    // The normalised serialisation ("href").
    std::string const& href() const { return m_href; }
    // Lower-case scheme without the trailing ":".
    std::string const& scheme() const { return m_scheme; }
    // Host text without the port (ASCII form, lower case), or absent for
    // addresses without a host (mailto:, tel:, about:, data:).
    std::optional<std::string> const& host() const { return m_host; }
    // The port when the address names a non-default one.
    std::optional<std::uint16_t> port() const { return m_port; }
    // The path as serialised: percent-encoding kept, no query or fragment.
    std::string const& path() const { return m_path; }
    // Query and fragment without their "?" and "#"; absent when not present.
    std::optional<std::string> const& query() const { return m_query; }
    std::optional<std::string> const& fragment() const { return m_fragment; }
    // The serialised origin, "null" for opaque origins.
    std::string const& origin() const { return m_origin; }
    std::string const& username() const { return m_username; }
    std::string const& password() const { return m_password; }

private:
    std::string m_href;
    std::string m_scheme;
    std::optional<std::string> m_host;
    std::optional<std::uint16_t> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
    std::string m_origin;
    std::string m_username;
    std::string m_password;
};

}
