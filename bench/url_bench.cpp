// Costs of the URL layer on the shell's hot paths: parsing a page address,
// the access check's origin pattern against it, and a window-label glob.
#include "url/glob.hpp"
#include "url/pattern.hpp"
#include "url/url.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Has a path, a query and a fragment, so parsing and matching both meet every one of these parts.
constexpr char const* page_address = "https://app.orvane.fr/inbox/threads/8812?filter=unread#message-42";

void parse_app_address(benchmark::State& state)
{
    for (auto _ : state) {
        auto url = orvane::Url::parse(page_address);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(parse_app_address);

// Compiling is timed on its own here; the matching benchmarks below compile once before their
// loops.
void compile_remote_pattern(benchmark::State& state)
{
    for (auto _ : state) {
        auto pattern = orvane::compile_remote_pattern("https://app.orvane.fr/*");
        benchmark::DoNotOptimize(pattern);
    }
}
BENCHMARK(compile_remote_pattern);

void match_remote_pattern(benchmark::State& state)
{
    auto const pattern = orvane::compile_remote_pattern("https://app.orvane.fr/*");
    // A pattern that failed to compile must stop here, because the loop dereferences it unchecked.
    if (!pattern)
        std::abort();
    for (auto _ : state) {
        bool const admitted = pattern->test(page_address);
        benchmark::DoNotOptimize(admitted);
    }
}
BENCHMARK(match_remote_pattern);

void match_remote_pattern_other_host(benchmark::State& state)
{
    auto const pattern = orvane::compile_remote_pattern("https://app.orvane.fr/*");
    if (!pattern)
        std::abort();
    for (auto _ : state) {
        // The scheme agrees with the pattern and only the host differs, so the refusal cannot come
        // from the scheme alone.
        bool const admitted = pattern->test("https://elsewhere.example/inbox?x#y");
        benchmark::DoNotOptimize(admitted);
    }
}
BENCHMARK(match_remote_pattern_other_host);

void match_label_glob(benchmark::State& state)
{
    // A pattern without wildcards, the plain case to compare with the next benchmark.
    auto const glob = orvane::Glob::compile("main");
    if (!glob)
        std::abort();
    for (auto _ : state) {
        bool const matched = glob->matches("main");
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(match_label_glob);

void match_label_glob_wildcards(benchmark::State& state)
{
    // Uses three kinds of wildcard. Against "win-settings-42" the star takes "settings", the set
    // takes "4" and the question mark takes "2".
    auto const glob = orvane::Glob::compile("win-*-[0-9]?");
    if (!glob)
        std::abort();
    for (auto _ : state) {
        bool const matched = glob->matches("win-settings-42");
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(match_label_glob_wildcards);

}
