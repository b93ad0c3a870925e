#include "platform/thread_priority.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

int nice_value(ThreadPriority priority) {
    switch (priority) {
    case ThreadPriority::idle:
        return 19;
    case ThreadPriority::lowest:
        return 10;
    case ThreadPriority::below_normal:
        return 5;
    case ThreadPriority::above_normal:
        return -5;
    case ThreadPriority::highest:
        return -10;
    default:
        return 0;
    }
}

bool refused_raise(int error) { return error == EPERM || error == EACCES; }

} // namespace

bool set_current_thread_priority(ThreadPriority priority) {
    // The idle level is the largest nice value, not the idle class: a thread
    // of the idle class runs only when nothing else would on its processor,
    // so on a busy machine it may wait seconds for each turn, to end as much
    // as to work, and no unprivileged process may take it out again.
    //
    // A thread that came in the idle class leaves it: that is itself a raise.
    sched_param param{};
    int policy = 0;
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return false;
    if (policy == SCHED_IDLE) {
        param = sched_param{};
        const int error = pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
        if (error != 0) return refused_raise(error);
    }
    // On Linux the nice value of a thread id is that thread's alone.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice_value(priority)) == 0) return true;
    return refused_raise(errno);
}

} // namespace platform
