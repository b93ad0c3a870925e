#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The memory keeper's stack: it runs only a handful of system calls.
alignas(64) std::byte keeper_stack[16 * 1024];

// The memory keeper, a process of its own that shares this one's memory:
// it waits until every thread of this process has gone, and ends, so that
// the work of freeing the memory falls to it. Only system calls, their
// results unread: it shares the memory, and the thread-local state (errno
// among it), of the thread that made it. Every signal is blocked in it, so
// none can cut the wait short or run a handler of this process on its small
// stack.
int keep_memory(void* argument) {
    pollfd gone{static_cast<int>(reinterpret_cast<std::intptr_t>(argument)), POLLIN, 0};
    syscall(SYS_ppoll, &gone, 1, nullptr, nullptr, 0);
    syscall(SYS_exit, 0);
    return 0;
}

// Whoever lets go of a process's memory last frees it. Ending the threads
// of low priority first would not do: the driver's block every signal, and
// each would still need a turn to end.
//
// The keeper must hold nothing else of this process: a copy of its output
// pipe or of the data folder's lock would outlive the process, and a
// keeper's closing them "soon" would leave that window open on a busy
// machine. So this thread takes a table of descriptors of its own with none
// in it (the other threads keep theirs, which goes when the process goes),
// and the keeper, cloned from that table, is born with only its watch in
// it. When a step fails there is no keeper: the end may then take longer,
// and still nothing outlives it.
void start_memory_keeper() {
    if (syscall(SYS_close_range, 0u, ~0u, CLOSE_RANGE_UNSHARE) != 0) return;
    const int watch = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0u));
    if (watch < 0) return;
    sigset_t every;
    sigfillset(&every);
    pthread_sigmask(SIG_BLOCK, &every, nullptr);
    clone(keep_memory, keeper_stack + sizeof(keeper_stack), CLONE_VM,
          reinterpret_cast<void*>(static_cast<std::intptr_t>(watch)));
}

// Every thread of a process must have one more turn to end it. One of low
// priority (a shader compiler at nice 19, say) gets a turn on a busy machine
// only after seconds; given the caller's priority it gets one at once. Only
// a process allowed to raise priorities (CAP_SYS_NICE, RLIMIT_NICE) can:
// elsewhere this changes nothing.
void raise_other_threads_for_their_end() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return;
    const pid_t self = gettid();
    const int own_nice = getpriority(PRIO_PROCESS, 0);
    while (const dirent* entry = readdir(tasks)) {
        const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
        if (thread <= 0 || thread == self) continue;
        const int policy = sched_getscheduler(thread);
        if (policy == SCHED_IDLE || policy == SCHED_BATCH) {
            const sched_param normal{};
            sched_setscheduler(thread, SCHED_OTHER, &normal);
        }
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
        if (errno == 0 && nice > own_nice) setpriority(PRIO_PROCESS, static_cast<id_t>(thread), own_nice);
    }
    closedir(tasks);
}

// The write that raised it fails with its error once this returns.
void ignore_signal(int) {}

void open_missing_standard_files() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // Opens at the lowest free number, which is this one.
        const int null = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != descriptor) ::close(null);
    }
}

} // namespace

void outlive_lost_outputs() {
    open_missing_standard_files();
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

void quick_exit(int status) {
    std::fflush(nullptr);
    std::quick_exit(status);
}

void quick_exit_leaving_memory_to_keeper(int status) {
    std::fflush(nullptr);
    start_memory_keeper();
    raise_other_threads_for_their_end();
    std::quick_exit(status);
}

} // namespace platform
