// Serving the offline page: lookup, Brotli decoding and the answer headers,
// the whole of what a local content request costs on the worker pool.
#include "assets/embedded_assets.hpp"
#include "assets/local_content.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void serve(benchmark::State& state, char const* address)
{
    auto const table = orvane::embedded_asset_table();
    auto const origin = orvane::requesting_window_origin("https://app.orvane.fr/inbox");
    for (auto _ : state) {
        auto response = orvane::handle_local_content_request(table, address, origin);
        benchmark::DoNotOptimize(response.body.data());
    }
}
BENCHMARK_CAPTURE(serve, offline_page, "corvid://localhost/");
BENCHMARK_CAPTURE(serve, missing_asset, "corvid://localhost/nothing-here.js");

}
