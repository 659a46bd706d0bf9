#include "framework/task_pool.hpp"

#include "base/thread.hpp"

#include <algorithm>

namespace orvane {

TaskPool::TaskPool(unsigned threads)
{
    for (unsigned i = 0; i < std::max(1u, threads); ++i) {
        m_threads.emplace_back([this](std::stop_token stop) {
            set_current_thread_name("orvane-worker");
            work(stop);
        });
    }
}

TaskPool::~TaskPool()
{
    for (auto& thread : m_threads)
        thread.request_stop();
    m_wake.notify_all();
}

void TaskPool::post(std::function<void()> task)
{
    {
        std::lock_guard guard(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void TaskPool::work(std::stop_token stop)
{
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock guard(m_lock);
            if (!m_wake.wait(guard, stop, [this] { return !m_tasks.empty(); }))
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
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
