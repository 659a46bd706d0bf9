#pragma once

namespace orvane {

// The shell's start-up routine: builder, features, setup step, the embedded
// configuration from its worker thread, build, then the event loop. It never
// returns: the process ends inside it.
[[noreturn]] void run_shell();

}
