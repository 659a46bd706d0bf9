#include "framework/ui_thread.hpp"

#include "base/fatal.hpp"

#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

namespace {

std::thread::id const g_ui_thread = std::this_thread::get_id();

struct Poster {
    std::mutex lock;
    std::function<void(std::function<void()>)> post;
    std::vector<std::function<void()>> early;
    bool closed = false;
    // Tasks posted after the close: never run, never destroyed.
    std::vector<std::function<void()>> dropped;
};

Poster& poster()
{
    // Never destroyed: workers may still post while the process exits.
    static Poster* instance = new Poster;
    return *instance;
}

}

bool is_ui_thread()
{
    return std::this_thread::get_id() == g_ui_thread;
}

void assert_ui_thread(std::source_location where) noexcept
{
    if (!is_ui_thread())
        report_fatal("UI-only code ran off the UI thread", where);
}

void post_to_ui(std::function<void()> task)
{
    auto& p = poster();
    // Under the lock, so no task slips in after the close; a poster only
    // queues the task on the loop, it never runs it here.
    std::lock_guard guard(p.lock);
    if (p.closed) {
        p.dropped.push_back(std::move(task));
        return;
    }
    if (!p.post) {
        p.early.push_back(std::move(task));
        return;
    }
    p.post(std::move(task));
}

void set_ui_poster(std::function<void(std::function<void()>)> new_poster)
{
    auto& p = poster();
    std::vector<std::function<void()>> early;
    {
        std::lock_guard guard(p.lock);
        if (p.closed)
            return;
        p.post = new_poster;
        early.swap(p.early);
    }
    if (new_poster) {
        for (auto& task : early)
            new_poster(std::move(task));
    }
}

void close_ui_poster()
{
    auto& p = poster();
    std::lock_guard guard(p.lock);
    p.closed = true;
    p.post = nullptr;
    for (auto& task : p.early)
        p.dropped.push_back(std::move(task));
    p.early.clear();
}

}
