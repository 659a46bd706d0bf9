#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvane {

// A thread with a chosen stack size and name. std::thread cannot set either.
class NativeThread {
public:
    NativeThread() = default;
    NativeThread(NativeThread&&) noexcept;
    NativeThread& operator=(NativeThread&&) noexcept;
    NativeThread(NativeThread const&) = delete;
    NativeThread& operator=(NativeThread const&) = delete;
    // A joinable thread must be joined or detached before it goes away.
    ~NativeThread();

    // The name is cut to the 15 bytes every system keeps.
    static Result<NativeThread> spawn(std::string name, std::size_t stack_size, std::function<void()> body);

    bool joinable() const { return m_joinable; }
    void join();
    void detach();

private:
    std::uintptr_t m_handle = 0;   // the system's thread handle
    bool m_joinable = false;
};

// Names the calling thread (cut to 15 bytes), for debuggers and failure lines.
void set_current_thread_name(std::string_view name);
// The calling thread's name; "main" for the process's first thread.
std::string current_thread_name();
// The size of the calling thread's stack as the system reserved it.
std::size_t current_thread_stack_size();

}
