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
    sched_param param{};
    if (priority == ThreadPriority::idle) return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;

    // Leaving the idle class is itself a raise.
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
