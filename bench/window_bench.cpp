// The navigation policy runs on the UI thread for every main-frame
// navigation, before the engine goes on: its cost is paid on each click.
#include "url/url.hpp"
#include "window/navigation_policy.hpp"
#include "window/opener.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Takes the hand-off and does nothing, so only the decision is measured.
class NullOpener final : public orvane::Opener {
public:
    orvane::Result<> open_address(std::string_view target, std::optional<std::string_view>) override
    {
        benchmark::DoNotOptimize(target.data());
        return {};
    }
};

orvane::Url parsed(char const* address)
{
    auto url = orvane::Url::parse(address);
    if (!url)
        std::abort();
    return std::move(*url);
}

void decide(benchmark::State& state, char const* address)
{
    NullOpener opener;
    orvane::NavigationPolicy const policy("app.orvane.fr", opener);
    auto const url = parsed(address);
    for (auto _ : state) {
        bool const allowed = policy.decide(url);
        benchmark::DoNotOptimize(allowed);
    }
}
BENCHMARK_CAPTURE(decide, home_page, "https://app.orvane.fr/inbox/threads/8812?filter=unread#message-42");
BENCHMARK_CAPTURE(decide, sign_in_path, "https://app.orvane.fr/api/google/connect?next=%2Finbox");
BENCHMARK_CAPTURE(decide, other_web_address, "https://elsewhere.example/article?id=7");
BENCHMARK_CAPTURE(decide, mail_address, "mailto:someone@example.org?subject=Hello");
BENCHMARK_CAPTURE(decide, refused_scheme, "file:///etc/passwd");

// What the web view adapter does per navigation: parse the engine's text,
// then decide.
void parse_and_decide_home_page(benchmark::State& state)
{
    NullOpener opener;
    orvane::NavigationPolicy const policy("app.orvane.fr", opener);
    for (auto _ : state) {
        auto url = orvane::Url::parse("https://app.orvane.fr/inbox/threads/8812?filter=unread#message-42");
        bool const allowed = url && policy.decide(*url);
        benchmark::DoNotOptimize(allowed);
    }
}
BENCHMARK(parse_and_decide_home_page);

}
