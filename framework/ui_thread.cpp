#include "framework/ui_thread.hpp"

#include <cassert>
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
};

Poster& poster()
{
    static Poster instance;
    return instance;
}

}

bool is_ui_thread()
{
    return std::this_thread::get_id() == g_ui_thread;
}

void assert_ui_thread()
{
    assert(is_ui_thread() && "UI-only code ran off the UI thread");
}

void post_to_ui(std::function<void()> task)
{
    auto& p = poster();
    std::function<void(std::function<void()>)> post;
    {
        std::lock_guard guard(p.lock);
        if (!p.post) {
            p.early.push_back(std::move(task));
            return;
        }
        post = p.post;
    }
    post(std::move(task));
}

void set_ui_poster(std::function<void(std::function<void()>)> new_poster)
{
    auto& p = poster();
    std::vector<std::function<void()>> early;
    {
        std::lock_guard guard(p.lock);
        p.post = new_poster;
        early.swap(p.early);
    }
    if (new_poster) {
        for (auto& task : early)
            new_poster(std::move(task));
    }
}

}
