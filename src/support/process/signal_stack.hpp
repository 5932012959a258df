#pragma once
// A thread's alternate signal stack, on which the fatal-signal handler runs:
// a stack overflow leaves the thread's own stack unusable, and without one
// the handler could not run at all. Each thread needs its own, so every
// thread the program starts installs one first (the worker pool, the HTTP
// I/O thread, the server kit's threads). It does nothing when the thread
// already has one. Header-only: the server kit is a library of its own.

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace brevane_lib::support::process {

namespace detail {

struct AltStack {
    void* base = nullptr;
    std::size_t size = 0;
    ~AltStack() {
        if (!base) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(base, size);
    }
};

}  // namespace detail

inline void install_signal_stack_for_this_thread() {
    thread_local detail::AltStack stack;
    if (stack.base) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // someone else's
    long min = ::sysconf(_SC_SIGSTKSZ);
    std::size_t size = std::max<std::size_t>(64 * 1024, min > 0 ? static_cast<std::size_t>(min) * 4 : 0);
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = base;
    ss.ss_size = size;
    if (::sigaltstack(&ss, nullptr) != 0) {
        ::munmap(base, size);
        return;
    }
    stack.base = base;
    stack.size = size;
}

}  // namespace brevane_lib::support::process
