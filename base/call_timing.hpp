#pragma once

// Timestamps along one page call on the bridge's custom scheme, for the
// benchmarks' timing build only (the CMake option ORVANE_CALL_TIMING). A call
// is known by its callback id; each stage notes when the call reached it, and
// at exit the process writes the median time between stages to the standard
// error stream, one line per step, each starting with "call timing". In every
// other build the marks compile to nothing.

#include <cstdint>

#if defined(ORVANE_CALL_TIMING) && ORVANE_CALL_TIMING
#include <chrono>
#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>
#endif

namespace orvane::call_timing {

enum class Stage : unsigned {
    Arrived,     // the engine handed the request to the shell (UI thread)
    Admitted,    // head read, invoke key and access check passed
    ReadStarted, // a worker started reading the body
    Decoded,     // body read and decoded
    Dispatched,  // the bridge dispatches the call to its feature
    Answered,    // the command answered and the answer was encoded
    Finished,    // the engine has the response (UI thread)
    Count,
};

// The two forms live in namespaces of their own, so that the libraries
// built with the marks and those built without never share a definition.
#if defined(ORVANE_CALL_TIMING) && ORVANE_CALL_TIMING
inline namespace recording {

inline std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Recorder {
public:
    static Recorder& instance()
    {
        static Recorder recorder;
        return recorder;
    }

    void mark(std::uint32_t call, Stage stage, std::int64_t at)
    {
        std::lock_guard guard(m_lock);
        auto& times = m_open[call];
        times[static_cast<unsigned>(stage)] = at;
        if (stage != Stage::Finished)
            return;
        for (unsigned i = 0; i + 1 < count; ++i)
            m_steps[i].push_back(times[i + 1] && times[i] ? times[i + 1] - times[i] : -1);
        m_steps[count - 1].push_back(times[0] ? at - times[0] : -1);
        m_open.erase(call);
    }

    ~Recorder()
    {
        static char const* const names[count] = {
            "request head, invoke key, access check (UI)",
            "hop to a worker",
            "body read and decoded (worker)",
            "to the dispatch",
            "dispatch, command, answer encoded",
            "hop to the UI thread, response finished",
            "whole call inside the UI process",
        };
        std::lock_guard guard(m_lock);
        for (unsigned i = 0; i < count; ++i) {
            std::vector<std::int64_t> values;
            for (auto value : m_steps[i]) {
                if (value >= 0)
                    values.push_back(value);
            }
            if (values.empty())
                continue;
            std::sort(values.begin(), values.end());
            std::fprintf(stderr, "call timing: %-46s median %8.1f us, 90th %8.1f us (%zu calls)\n", names[i],
                static_cast<double>(values[values.size() / 2]) / 1000.0,
                static_cast<double>(values[values.size() * 9 / 10]) / 1000.0, values.size());
        }
    }

private:
    static constexpr unsigned count = static_cast<unsigned>(Stage::Count);
    std::mutex m_lock;
    std::unordered_map<std::uint32_t, std::array<std::int64_t, count>> m_open;
    std::array<std::vector<std::int64_t>, count> m_steps;
};

inline void mark(std::uint32_t call, Stage stage, std::int64_t at = now())
{
    Recorder::instance().mark(call, stage, at);
}

}
#else
inline namespace silent {

inline std::int64_t now() { return 0; }
inline void mark(std::uint32_t, Stage, std::int64_t = 0) { }

}
#endif

}
