#include "platform/crash_stack.hpp"

#include "support/process/signal_stack.hpp"

namespace brevane_lib::platform {

void install_crash_stack_for_this_thread() { support::process::install_signal_stack_for_this_thread(); }

}  // namespace brevane_lib::platform
