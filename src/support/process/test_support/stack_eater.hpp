#pragma once
// Recurses until the thread's stack is gone, for tests of what a stack
// overflow leaves behind. The depth check only keeps the compiler from
// proving the recursion endless.

namespace brevane_lib::support::process::test_support {

[[gnu::noinline]] inline int eat_stack(volatile int* depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(*depth);
    if (++*depth < 0) return 0;
    return eat_stack(depth) + pad[0];
}

inline void overflow_the_stack() {
    volatile int depth = 0;
    eat_stack(&depth);
}

}  // namespace brevane_lib::support::process::test_support
