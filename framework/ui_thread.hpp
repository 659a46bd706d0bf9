#pragma once

#include <functional>
#include <source_location>

namespace orvane {

// The UI thread is the process's first thread; its identity is recorded
// during static initialisation, before main runs.
bool is_ui_thread();
// Ends the process through the fatal path when called off the UI thread, in
// every build: UI-only code that runs elsewhere corrupts state the windowing
// layer does not guard.
void assert_ui_thread(std::source_location where = std::source_location::current()) noexcept;

// The only thread-safe way into the UI thread: runs the function there, on a
// later iteration of the event loop. Safe from any thread once the event
// loop's platform has installed its poster; before that, calls are queued and
// run when it is installed.
void post_to_ui(std::function<void()> task);

// Installed by the platform that owns the event loop.
void set_ui_poster(std::function<void(std::function<void()>)> poster);

// Closes the way into the UI thread for good, once its loop has ended and
// its windows are gone at exit: a task posted later is never run (it is
// kept, not destroyed, since what it holds may only be released on the UI
// thread), and no later poster opens it again.
void close_ui_poster();

}
