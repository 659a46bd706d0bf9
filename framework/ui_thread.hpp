#pragma once

#include <functional>

namespace orvane {

// The UI thread is the process's first thread; its identity is recorded
// during static initialisation, before main runs.
bool is_ui_thread();
void assert_ui_thread();

// The only thread-safe way into the UI thread: runs the function there, on a
// later iteration of the event loop. Safe from any thread once the event
// loop's platform has installed its poster; before that, calls are queued and
// run when it is installed.
void post_to_ui(std::function<void()> task);

// Installed by the platform that owns the event loop.
void set_ui_poster(std::function<void(std::function<void()>)> poster);

}
