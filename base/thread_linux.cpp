/*
 * Implements NativeThread and the thread queries on POSIX threads. spawn hands a heap-allocated
 * Start to the new thread, which names itself, runs the body and frees it. The joinable flag
 * tracks who still owes a join or detach: moves transfer it, and join and detach clear it.
 */
#include "base/thread.hpp"

#include <cassert>
#include <cstring>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace orvane {

// The header stores the handle as uintptr_t, so a pthread_t must fit into it without loss.
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

namespace {

struct Start {
    std::string name;
    std::function<void()> body;
};

// Takes ownership of the Start. Being noexcept, it ends the process through std::terminate if the
// body throws.
void* thread_main(void* raw) noexcept
{
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    if (!start->name.empty())
        set_current_thread_name(start->name);
    start->body();
    return nullptr;
}

}

NativeThread::NativeThread(NativeThread&& other) noexcept
    : m_handle(other.m_handle)
    , m_joinable(std::exchange(other.m_joinable, false))
{
}

NativeThread& NativeThread::operator=(NativeThread&& other) noexcept
{
    // Overwriting a joinable thread would lose the only handle to it.
    assert(!m_joinable);
    m_handle = other.m_handle;
    m_joinable = std::exchange(other.m_joinable, false);
    return *this;
}

NativeThread::~NativeThread()
{
    assert(!m_joinable);
}

Result<NativeThread> NativeThread::spawn(std::string name, std::size_t stack_size, std::function<void()> body)
{
    pthread_attr_t attributes;
    if (int const rc = pthread_attr_init(&attributes); rc != 0)
        return make_error(std::strerror(rc));
    int rc = pthread_attr_setstacksize(&attributes, stack_size);
    auto start = std::make_unique<Start>(Start { std::move(name), std::move(body) });
    NativeThread thread;
    pthread_t handle {};
    // A refused stack size skips the creation, and both failures share the error return below,
    // after the attributes are destroyed.
    if (rc == 0)
        rc = pthread_create(&handle, &attributes, thread_main, start.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        return make_error(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
    // The new thread owns the Start now and may have freed it already; release() only forgets the
    // pointer and does not touch the object.
    start.release();
    thread.m_handle = static_cast<std::uintptr_t>(handle);
    thread.m_joinable = true;
    return thread;
}

void NativeThread::join()
{
    assert(m_joinable);
    pthread_join(static_cast<pthread_t>(m_handle), nullptr);
    m_joinable = false;
}

void NativeThread::detach()
{
    assert(m_joinable);
    pthread_detach(static_cast<pthread_t>(m_handle));
    m_joinable = false;
}

void set_current_thread_name(std::string_view name)
{
    // Linux allows 16 bytes including the terminating zero, and a longer name would be refused
    // whole; the copy supplies that zero.
    pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

std::string current_thread_name()
{
    // On Linux the first thread's id equals the process id.
    if (getpid() == gettid())
        return "main";
    char name[32] = "unnamed";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

std::size_t current_thread_stack_size()
{
    std::size_t size = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    return size;
}

}
