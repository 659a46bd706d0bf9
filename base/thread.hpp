#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>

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

    // The name is cut to the 15 bytes the system keeps.
    static Result<NativeThread> spawn(std::string name, std::size_t stack_size, std::function<void()> body);

    bool joinable() const { return m_joinable; }
    void join();
    void detach();

private:
    pthread_t m_handle {};
    bool m_joinable = false;
};

}
