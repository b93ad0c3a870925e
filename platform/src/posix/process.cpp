#include "platform/process.h"

#include <sched.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The memory keeper's stack: it runs only a handful of system calls.
alignas(64) std::byte keeper_stack[16 * 1024];
// Set by the keeper once it holds no descriptor but its watch: until then
// the files of this process (its data-folder lock among them) would outlive
// it.
std::atomic<int> keeper_let_go{0};

// The memory keeper, a process of its own that shares this one's memory:
// it lets go of every descriptor it was given a copy of but the one that
// watches this process, waits until every thread of this process has gone,
// and ends, so that the work of freeing the memory falls to it. Only system
// calls: it shares the memory, and the thread-local state, of the thread
// that made it.
int keep_memory(void* argument) {
    const int watch = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    if (watch > 0) syscall(SYS_close_range, 0u, static_cast<unsigned>(watch - 1), 0u);
    syscall(SYS_close_range, static_cast<unsigned>(watch + 1), ~0u, 0u);
    keeper_let_go.store(1);
    syscall(SYS_futex, &keeper_let_go, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    pollfd gone{watch, POLLIN, 0};
    while (syscall(SYS_ppoll, &gone, 1, nullptr, nullptr, 0) < 0 && errno == EINTR) {
    }
    syscall(SYS_exit, 0);
    return 0;
}

// Whoever lets go of a process's memory last frees it. Ending the threads
// of low priority first would not do: the driver's block every signal, and
// each would still need a turn to end.
void start_memory_keeper() {
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0u));
    if (watch < 0) return;
    if (clone(keep_memory, keeper_stack + sizeof(keeper_stack), CLONE_VM,
              reinterpret_cast<void*>(static_cast<std::intptr_t>(watch))) < 0) {
        close(watch);
        return;
    }
    // A keeper that never gets that far only delays the end by the bound.
    const timespec turn{0, 100'000'000};
    for (int turns = 0; turns < 20 && keeper_let_go.load() == 0; ++turns)
        syscall(SYS_futex, &keeper_let_go, FUTEX_WAIT, 0, &turn, nullptr, 0);
}

} // namespace

void quick_exit(int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
}

void quick_exit_leaving_memory_to_keeper(int status) {
    std::fflush(nullptr);
    start_memory_keeper();
    std::quick_exit(status);
}

} // namespace platform
