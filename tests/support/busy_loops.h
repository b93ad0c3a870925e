#pragma once
// A loaded machine made on purpose: processes that do nothing but spin,
// pinned to chosen processors, so that whatever else runs there gets its
// turns as it would beside busy processes. Each loop ends with the object
// that started it, and with the thread that made it however the test ends
// (a failed case, a signal, SIGKILL), so none outlives the test.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace busy_test {

// The last `count` processors the calling thread may run on (all of them
// when it may run on fewer).
inline cpu_set_t last_processors(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && count > 0; --cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &chosen);
        --count;
    }
    return chosen;
}

class BusyLoops {
public:
    BusyLoops(const cpu_set_t& processors, int count) {
        const pid_t starter = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != starter) _exit(127);
                if (sched_setaffinity(0, sizeof processors, &processors) != 0) _exit(127);
                volatile unsigned long turns = 0;
                while (true)
                    turns = turns + 1;
            }
            if (pid > 0) loops_.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (const pid_t pid : loops_)
            kill(pid, SIGKILL);
        for (const pid_t pid : loops_)
            waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

    // How many are spinning.
    int count() const { return static_cast<int>(loops_.size()); }

private:
    std::vector<pid_t> loops_;
};

// Pins the calling thread to `processors` while it lives: a process it
// starts meanwhile, and every thread of that process, runs there too.
class PinnedThread {
public:
    explicit PinnedThread(const cpu_set_t& processors) {
        CPU_ZERO(&previous_);
        sched_getaffinity(0, sizeof previous_, &previous_);
        pinned_ = sched_setaffinity(0, sizeof processors, &processors) == 0;
    }
    ~PinnedThread() {
        if (pinned_) sched_setaffinity(0, sizeof previous_, &previous_);
    }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

    bool pinned() const { return pinned_; }

private:
    cpu_set_t previous_;
    bool pinned_ = false;
};

} // namespace busy_test
