// URL patterns, compiled and then matched. The first line is the pattern:
// a constructor string, or a JSON object with the init members (protocol,
// hostname, pathname, ..., baseURL). A first line that starts with "\t"
// compiles with ignoreCase; one that starts with "\v" compiles as a remote
// origin pattern of the access list. Every further line is an input: an
// address, "address\tbase", or a JSON init object.
#include "base/json.hpp"
#include "input.hpp"
#include "url/pattern.hpp"

#include <optional>
#include <string>

namespace {

using namespace orvane;

std::optional<UrlPatternInit> init_from(std::string_view text)
{
    if (text.empty() || text.front() != '{')
        return std::nullopt;
    auto const value = parse_json_strict(text, JsonLimits { 4 });
    if (!value || !value->is_object())
        return std::nullopt;
    UrlPatternInit init;
    auto take = [&](char const* key, std::optional<std::string>& into) {
        auto const at = value->find(key);
        if (at != value->end() && at->is_string())
            into = at->get<std::string>();
    };
    take("protocol", init.protocol);
    take("username", init.username);
    take("password", init.password);
    take("hostname", init.hostname);
    take("port", init.port);
    take("pathname", init.pathname);
    take("search", init.search);
    take("hash", init.hash);
    take("baseURL", init.base_url);
    return init;
}

void check_components(UrlPattern const& pattern)
{
    // A compiled pattern's own component strings compile again.
    UrlPatternInit init;
    init.protocol = pattern.protocol();
    init.username = pattern.username();
    init.password = pattern.password();
    init.hostname = pattern.hostname();
    init.port = pattern.port();
    init.pathname = pattern.pathname();
    init.search = pattern.search();
    init.hash = pattern.hash();
    if (!UrlPattern::create(init))
        fuzz::broken("a compiled pattern's components do not compile again");
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const lines = fuzz::split(fuzz::as_text(data, size), '\n');
    std::string_view source = lines[0];
    UrlPatternOptions options;
    bool remote = false;
    if (!source.empty() && source.front() == '\t') {
        options.ignore_case = true;
        source.remove_prefix(1);
    } else if (!source.empty() && source.front() == '\v') {
        remote = true;
        source.remove_prefix(1);
    }
    (void)parse_constructor_string(source);
    Result<UrlPattern> pattern = make_error("none");
    if (auto const init = init_from(source))
        pattern = UrlPattern::create(*init, options);
    else if (remote)
        pattern = compile_remote_pattern(source);
    else if (auto const tab = source.find('\t'); tab != std::string_view::npos)
        pattern = UrlPattern::create(source.substr(0, tab), source.substr(tab + 1), options);
    else
        pattern = UrlPattern::create(source, std::nullopt, options);
    if (!pattern)
        return 0;
    check_components(*pattern);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        UrlPatternInput input;
        if (auto init = init_from(lines[i])) {
            input.init = std::move(init);
        } else {
            auto const tab = lines[i].find('\t');
            input.text = std::string(lines[i].substr(0, tab));
            if (tab != std::string_view::npos)
                input.base_url = std::string(lines[i].substr(tab + 1));
        }
        auto const tested = pattern->test(input);
        auto const executed = pattern->exec(input);
        if (tested.has_value() != executed.has_value() || (tested && *tested != executed->has_value()))
            fuzz::broken("test and exec disagree");
        if (input.text && !input.base_url && pattern->test(*input.text) != (tested && *tested))
            fuzz::broken("the address form of test disagrees");
    }
    return 0;
}
