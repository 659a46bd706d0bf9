#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

// The shell's asynchronous worker pool: page commands, local content requests
// and detached notification deliveries run here and post their answers back
// with post_to_ui.
class TaskPool {
public:
    explicit TaskPool(unsigned threads);
    ~TaskPool();
    TaskPool(TaskPool const&) = delete;
    TaskPool& operator=(TaskPool const&) = delete;

    void post(std::function<void()> task);

    // The process-wide pool, started on first use.
    static TaskPool& shared();

private:
    void work(std::stop_token stop);

    std::mutex m_lock;
    std::condition_variable_any m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::jthread> m_threads;
};

}
