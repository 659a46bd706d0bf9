// Placeholder until the URL Pattern engine lands: every pattern fails to compile.
#include "url/pattern.hpp"

namespace orvane {

struct UrlPattern::Impl {
    std::string empty;
};

UrlPattern::UrlPattern(std::shared_ptr<Impl const> impl) : m_impl(std::move(impl)) { }
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::UrlPattern(UrlPattern const&) = default;
UrlPattern& UrlPattern::operator=(UrlPattern const&) = default;
UrlPattern::~UrlPattern() = default;

Result<UrlPattern> UrlPattern::create(std::string_view, std::optional<std::string_view>, UrlPatternOptions)
{
    return make_error("URL patterns are not available yet");
}
Result<UrlPattern> UrlPattern::create(UrlPatternInit const&, UrlPatternOptions)
{
    return make_error("URL patterns are not available yet");
}
Result<bool> UrlPattern::test(UrlPatternInput const&) const { return false; }
bool UrlPattern::test(std::string_view) const { return false; }
Result<std::optional<UrlPatternResult>> UrlPattern::exec(UrlPatternInput const&) const { return std::nullopt; }
std::string const& UrlPattern::protocol() const { return m_impl->empty; }
std::string const& UrlPattern::username() const { return m_impl->empty; }
std::string const& UrlPattern::password() const { return m_impl->empty; }
std::string const& UrlPattern::hostname() const { return m_impl->empty; }
std::string const& UrlPattern::port() const { return m_impl->empty; }
std::string const& UrlPattern::pathname() const { return m_impl->empty; }
std::string const& UrlPattern::search() const { return m_impl->empty; }
std::string const& UrlPattern::hash() const { return m_impl->empty; }
bool UrlPattern::has_regexp_groups() const { return false; }

}
