#pragma once
// Scheduling priority of host threads.

namespace platform {

// Nice values 19, 10, 5, 0, -5 and -10 of the calling thread: idle is the
// lowest share of the processor that still comes on a busy machine.
enum class ThreadPriority { idle, lowest, below_normal, normal, above_normal, highest };

// Gives the calling thread `priority`. A raise the process is not allowed
// (no CAP_SYS_NICE) is left undone and still answers true: it is a wish, not
// a requirement. False when the host refuses for any other reason.
bool set_current_thread_priority(ThreadPriority priority);

} // namespace platform
