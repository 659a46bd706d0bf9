// The bridge's per-call costs on the shell side: the access check every call
// passes, and encoding the answer for either transport.
#include "bridge/access.hpp"
#include "bridge/ipc_request.hpp"
#include "bridge/origin.hpp"
#include "config/embedded.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// The table is built on the first call and then shared, so no benchmark pays for building it
// inside its timed loop. A table that fails to build aborts the run, as no access check could be
// measured without one.
orvane::GrantTable const& program_grants()
{
    static orvane::GrantTable const table = [] {
        auto built = orvane::build_grant_table("app.orvane.fr", "beta.orvane.fr");
        if (!built)
            std::abort();
        // Dereferencing the named result gives an lvalue, so without the move the whole table
        // would be copied out.
        return std::move(*built);
    }();
    return table;
}

// One admitted or refused call, from the page address the engine reports to
// the list of entries that admit it.
void access_check(benchmark::State& state, char const* command, char const* page)
{
    auto const& table = program_grants();
    for (auto _ : state) {
        // Classifying the page address is part of each timed pass, since Bridge::admit also does
        // it anew for every call.
        auto const origin = orvane::classify_origin(page, orvane::LocalForm::CustomScheme);
        auto const entries = orvane::check_command_access(table, command, "main", "main", origin);
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK_CAPTURE(access_check, production_page, "plugin:notification|notify", "https://app.orvane.fr/inbox/threads/8812");
BENCHMARK_CAPTURE(access_check, second_deployment, "plugin:notification|notify", "https://beta.orvane.fr/inbox");
BENCHMARK_CAPTURE(access_check, local_page, "plugin:notification|notify", "corvid://localhost/index.html");
BENCHMARK_CAPTURE(access_check, refused_origin, "plugin:notification|notify", "https://elsewhere.example/");
BENCHMARK_CAPTURE(access_check, unknown_command, "plugin:fs|read_file", "https://app.orvane.fr/");

// A 1 KB JSON object, the size of a notification record echoed back.
orvane::Json kilobyte_object()
{
    orvane::Json value = orvane::Json::object();
    value["title"] = "Nouveau message";
    // These 700 bytes make up most of the object's size; the twelve short members key0 to key11
    // below add to the member count instead.
    value["body"] = std::string(700, 'x');
    value["inboxLines"] = orvane::Json::array({ "premier", "deuxième", "troisième" });
    value["extra"] = { { "thread", 8812 }, { "unread", true } };
    for (int i = 0; i < 12; ++i) {
        std::string key = "key";
        key += std::to_string(i);
        value[key] = i;
    }
    return value;
}

void encode_scheme_answer(benchmark::State& state, orvane::Json const& value)
{
    // The answer is built once, outside the loop, so a pass times the encoding and not the making
    // of the JSON value.
    orvane::IpcAnswer const answer { orvane::IpcAnswer::Kind::Ok, value };
    for (auto _ : state) {
        auto response = orvane::encode_ipc_answer(answer);
        benchmark::DoNotOptimize(response.body.data());
    }
}
// The smallest payload beside the 1 KB one: the gap between the two results is what the payload's
// size costs.
BENCHMARK_CAPTURE(encode_scheme_answer, true_value, orvane::Json(true));
BENCHMARK_CAPTURE(encode_scheme_answer, kilobyte_object, kilobyte_object());

void encode_scheme_refusal(benchmark::State& state)
{
    orvane::IpcAnswer const answer { orvane::IpcAnswer::Kind::Error,
        orvane::Json("Command plugin:fs|read_file not allowed by ACL") };
    for (auto _ : state) {
        auto response = orvane::encode_ipc_answer(answer);
        benchmark::DoNotOptimize(response.body.data());
    }
}
BENCHMARK(encode_scheme_refusal);

// Times the script text that Bridge::handle_script_message sends back, where encode_scheme_answer
// times the response of the custom scheme.
void encode_callback_script(benchmark::State& state, orvane::Json const& value)
{
    orvane::IpcAnswer const answer { orvane::IpcAnswer::Kind::Ok, value };
    for (auto _ : state) {
        // The id has ten decimal digits, as many as a 32-bit id can have, so the script carries an
        // id of full length.
        auto script = orvane::run_callback_script(3735928559u, answer);
        benchmark::DoNotOptimize(script.data());
    }
}
BENCHMARK_CAPTURE(encode_callback_script, true_value, orvane::Json(true));
BENCHMARK_CAPTURE(encode_callback_script, kilobyte_object, kilobyte_object());

}
