#include "framework/task_pool.hpp"

#include "base/thread.hpp"

#include <algorithm>

namespace orvane {

TaskPool::TaskPool(unsigned threads)
{
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        m_threads.emplace_back([this] {
            set_current_thread_name("orvane-worker");
            work();
        });
    }
}

TaskPool::~TaskPool()
{
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void TaskPool::post(std::function<void()> task)
{
    bool wake = false;
    {
        std::lock_guard guard(m_lock);
        m_tasks.push_back(std::move(task));
        wake = m_idle > 0;
    }
    if (wake)
        m_wake.notify_one();
}

void TaskPool::work()
{
    std::unique_lock guard(m_lock);
    while (true) {
        if (m_stopping)
            return;
        if (m_tasks.empty()) {
            ++m_idle;
            m_wake.wait(guard, [this] { return m_stopping || !m_tasks.empty(); });
            --m_idle;
            continue;
        }
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        guard.unlock();
        task();
        // The task's captures go before the lock is taken again.
        task = nullptr;
        guard.lock();
    }
}

TaskPool& TaskPool::shared()
{
    // Never destroyed: workers may still be running tasks while the process
    // exits, and joining them there could wait on a blocked desktop call.
    static TaskPool* pool = new TaskPool(std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

}
