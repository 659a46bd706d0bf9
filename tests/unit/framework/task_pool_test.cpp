#include "framework/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {
namespace {

// Counts finished tasks and lets the test wait for a number of them. The
// wait's bound only turns a lost task into a failure instead of a hang.
class Done {
public:
    void add()
    {
        {
            std::lock_guard guard(m_lock);
            ++m_count;
        }
        m_changed.notify_all();
    }

    bool wait_for(unsigned count)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(30), [&] { return m_count >= count; });
    }

    unsigned count()
    {
        std::lock_guard guard(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    unsigned m_count = 0;
};

TEST(TaskPool, RunsEveryTaskOnceWhetherItsWorkersSleepOrAreBusy)
{
    for (unsigned workers : { 1u, 2u, 4u }) {
        SCOPED_TRACE(workers);
        constexpr unsigned posters = 4;
        constexpr unsigned per_poster = 2000;
        std::vector<std::atomic<unsigned>> runs(posters * per_poster);
        Done done;
        {
            TaskPool pool(workers);
            std::vector<std::thread> threads;
            for (unsigned p = 0; p < posters; ++p) {
                threads.emplace_back([&, p] {
                    for (unsigned i = 0; i < per_poster; ++i) {
                        pool.post([&, slot = p * per_poster + i] {
                            ++runs[slot];
                            done.add();
                        });
                        // Now and then the workers run dry and go to sleep
                        // between two posts.
                        if (i % 97 == 0)
                            std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                });
            }
            for (auto& thread : threads)
                thread.join();
            ASSERT_TRUE(done.wait_for(posters * per_poster)) << done.count() << " tasks ran";
        }
        for (auto const& count : runs)
            ASSERT_EQ(count, 1u);
    }
}

TEST(TaskPool, ATaskPostedByTheOnlyWorkerStillRuns)
{
    // The worker is busy when it posts, so no sleeping worker is woken: it
    // must find the task itself once the first one ends.
    Done done;
    TaskPool pool(1);
    pool.post([&] {
        pool.post([&] { done.add(); });
        done.add();
    });
    EXPECT_TRUE(done.wait_for(2));
}

}
}
