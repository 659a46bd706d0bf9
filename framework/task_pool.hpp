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
    // Lets every worker finish the task it runs, drops the queued ones and
    // joins the workers.
    ~TaskPool();
    TaskPool(TaskPool const&) = delete;
    TaskPool& operator=(TaskPool const&) = delete;

    void post(std::function<void()> task);

    // The process-wide pool, started on first use.
    static TaskPool& shared();

private:
    void work();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    // Workers asleep on m_wake: a post wakes one only when one sleeps, so a
    // burst of posts to busy workers makes no wake-up calls.
    unsigned m_idle = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}
