#pragma once
// A thread's alternate signal stack, on which the fatal-signal handler runs:
// a stack overflow leaves the thread's own stack unusable, and without one
// the handler could not run at all. Each thread needs its own; threads that
// can recurse deeply (connection and worker threads) call this when they
// start. It does nothing when the thread already has one.

namespace brevane_lib::platform {

void install_crash_stack_for_this_thread();

}  // namespace brevane_lib::platform
